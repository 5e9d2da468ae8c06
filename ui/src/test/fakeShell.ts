// One fake host for every page test: commands answer from handlers the test installs,
// events and drops are pushed by the test, and every call is recorded. Its answers take the
// host's own types, so a test cannot fake a reply, a push or an error the host never sends.
import type { CommandArguments, CommandName, CommandReply } from "../hostCommands";
import type { DragDropEvent, HostEvent, HostEvents, MessageReply, Update, UnlistenFn } from "../shell";

type CommandHandler<C extends CommandName> = (args: CommandArguments<C>) => CommandReply<C> | Promise<CommandReply<C>>;

type Call = { [C in CommandName]: { command: C; args: CommandArguments<C> } }[CommandName];

class FakeShell {
  inShell = true;
  version: MessageReply<"appVersion"> = "0.4.0";
  calls: Call[] = [];
  private handlers: { [C in CommandName]?: CommandHandler<C> } = {};
  private listeners = new Map<HostEvent, Set<(payload: HostEvents[HostEvent]) => void>>();
  private dropListeners = new Set<(event: DragDropEvent) => void>();
  listenFailure: Map<HostEvent, string> = new Map();
  checkResult: () => Promise<Update | null> = async () => null;
  relaunched = 0;
  relaunchError: string | null = null;
  // The host's answer whether its data folder takes a write, and how often it was asked.
  storageAnswer: () => Promise<MessageReply<"storageCheck">> = async () => true;
  storageChecks = 0;

  reset(): void {
    this.inShell = true;
    this.version = "0.4.0";
    this.calls = [];
    this.handlers = {};
    this.listeners.clear();
    this.dropListeners.clear();
    this.listenFailure.clear();
    this.checkResult = async () => null;
    this.relaunched = 0;
    this.relaunchError = null;
    this.storageAnswer = async () => true;
    this.storageChecks = 0;
  }

  storageWorks(): Promise<MessageReply<"storageCheck">> {
    this.storageChecks += 1;
    return this.storageAnswer();
  }

  // A handler's thrown value becomes the command's rejection, as the host's error text.
  on<C extends CommandName>(command: C, handler: CommandHandler<C>): void {
    (this.handlers as Record<C, CommandHandler<C>>)[command] = handler;
  }

  callsOf<C extends CommandName>(command: C): CommandArguments<C>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args as CommandArguments<C>);
  }

  async invoke<C extends CommandName>(command: C, args: CommandArguments<C>): Promise<CommandReply<C>> {
    this.calls.push({ command, args } as Call);
    const handler = this.handlers[command] as CommandHandler<C> | undefined;
    if (!handler) throw `No fake answer for ${command}`;
    return await handler(args);
  }

  async listen<E extends HostEvent>(event: E, callback: (payload: HostEvents[E]) => void): Promise<UnlistenFn> {
    if (this.listenFailure.has(event)) throw this.listenFailure.get(event);
    const set = this.listeners.get(event) ?? new Set();
    const listener = (payload: HostEvents[HostEvent]) => callback(payload as HostEvents[E]);
    set.add(listener);
    this.listeners.set(event, set);
    return () => set.delete(listener);
  }

  // The host pushes its events with a null payload.
  emit(event: HostEvent): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(null);
  }

  listenerCount(event: HostEvent): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  async onDragDropEvent(callback: (event: DragDropEvent) => void): Promise<UnlistenFn> {
    this.dropListeners.add(callback);
    return () => this.dropListeners.delete(callback);
  }

  dropListenerCount(): number {
    return this.dropListeners.size;
  }

  // The current drop listeners, kept to deliver an event after their subscription ended.
  dropListenersNow(): ((event: DragDropEvent) => void)[] {
    return [...this.dropListeners];
  }

  drop(paths: string[]): void {
    for (const listener of [...this.dropListeners]) listener({ type: "drop", paths });
  }

  dragEvent(event: DragDropEvent): void {
    for (const listener of [...this.dropListeners]) listener(event);
  }
}

export const fakeShell = new FakeShell();
