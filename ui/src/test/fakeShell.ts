// One fake host for every page test: commands answer from handlers the test installs,
// events and drops are pushed by the test, and every call is recorded.
import type { DragDropEvent, Update, UnlistenFn } from "../shell";

type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

class FakeShell {
  inShell = true;
  version = "0.4.0";
  calls: { command: string; args: Record<string, unknown> }[] = [];
  private handlers = new Map<string, CommandHandler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private dropListeners = new Set<(event: DragDropEvent) => void>();
  listenFailure: Map<string, unknown> = new Map();
  checkResult: () => Promise<Update | null> = async () => null;
  relaunched = 0;
  relaunchError: unknown = null;
  // The host's answer whether its data folder takes a write, and how often it was asked.
  storageAnswer: () => Promise<boolean> = async () => true;
  storageChecks = 0;

  reset(): void {
    this.inShell = true;
    this.version = "0.4.0";
    this.calls = [];
    this.handlers.clear();
    this.listeners.clear();
    this.dropListeners.clear();
    this.listenFailure.clear();
    this.checkResult = async () => null;
    this.relaunched = 0;
    this.relaunchError = null;
    this.storageAnswer = async () => true;
    this.storageChecks = 0;
  }

  storageWorks(): Promise<boolean> {
    this.storageChecks += 1;
    return this.storageAnswer();
  }

  // A handler's thrown value becomes the command's rejection, as the host's error text.
  on(command: string, handler: CommandHandler): void {
    this.handlers.set(command, handler);
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `No fake answer for ${command}`;
    return (await handler(args)) as T;
  }

  async listen<T>(event: string, callback: (payload: T) => void): Promise<UnlistenFn> {
    if (this.listenFailure.has(event)) throw this.listenFailure.get(event);
    const set = this.listeners.get(event) ?? new Set();
    const listener = (payload: unknown) => callback(payload as T);
    set.add(listener);
    this.listeners.set(event, set);
    return () => set.delete(listener);
  }

  emit(event: string, payload: unknown = null): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(payload);
  }

  listenerCount(event: string): number {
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
