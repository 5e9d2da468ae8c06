// The only module that knows the host bridge. Tests replace it with src/test/fakeShell.ts.
//
// Page → host: WebKit's script message handler "qc" with reply. Every message is
// { kind, ... }; the host answers with the JSON text of its value (WebKit carries one string far
// faster than a large value) or rejects with the plain error text.
// Host → page: the host calls window.__qcShell.push(message) on the main thread; see Push.

export type DragDropEvent =
  { type: "enter"; paths: string[] } | { type: "over" } | { type: "drop"; paths: string[] } | { type: "leave" };

export type UnlistenFn = () => void;

// The menu's events; the host pushes each with a null payload.
export interface HostEvents {
  "qc-check-for-updates": null;
  "qc-third-party-licenses": null;
}

export type HostEvent = keyof HostEvents;

// What each message carries besides its kind, and the host's reply; hostCommands.ts holds the
// commands an "invoke" carries. The page's tests fake the host through these types too.
export interface BridgeMessages {
  invoke: { args: { command: string; args: Record<string, unknown> }; reply: unknown };
  listen: { args: { event: HostEvent }; reply: null };
  unlisten: { args: { event: HostEvent }; reply: null };
  appVersion: { args: object; reply: string };
  mediaUrl: { args: { key: string }; reply: string };
  storageCheck: { args: object; reply: boolean };
  updaterCheck: { args: { timeoutMs?: number }; reply: FoundUpdate | null };
  updaterInstall: { args: { rid: number }; reply: null };
  resourceClose: { args: { rid: number }; reply: null };
  // Only a failed restart comes back.
  restart: { args: object; reply: null };
}

export type MessageKind = keyof BridgeMessages;
export type MessageReply<K extends MessageKind> = BridgeMessages[K]["reply"];

type Push =
  | { kind: "channel"; id: number; index: number; message: unknown }
  | { kind: "event"; event: string; payload: unknown }
  | { kind: "dragDrop"; event: DragDropEvent }
  | { kind: "update"; id: number; event: DownloadEvent };

interface HostHandler {
  postMessage(message: unknown): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { qc?: HostHandler } };
    __qcShell?: { push(message: Push): void };
  }
}

function handler(): HostHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.qc;
}

export function isInShell(): boolean {
  return handler() !== undefined;
}

// The host's error texts arrive as the rejection; hand the page the plain text.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function post<K extends MessageKind>(message: { kind: K } & BridgeMessages[K]["args"]): Promise<MessageReply<K>> {
  const h = handler();
  if (!h) throw "Moravel QC’s host is not available in this browser.";
  try {
    return JSON.parse(await h.postMessage(message)) as MessageReply<K>;
  } catch (error) {
    throw errorText(error);
  }
}

// A progress channel. The host sends its messages in index order and pushes them in that order,
// so they are handed on as they come.
let nextChannelId = 1;
const channels = new Map<number, Channel<unknown>>();

export class Channel<T> {
  readonly id = nextChannelId++;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  // Stops deliveries for good: late messages of an ended command change nothing.
  close(): void {
    this.onmessage = () => {};
    channels.delete(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  // Channels travel as { __channel: id } through their toJSON.
  return post({ kind: "invoke", command, args: JSON.parse(JSON.stringify(args)) }) as Promise<T>;
}

type Listener = (payload: unknown) => void;
const eventListeners = new Map<string, Set<Listener>>();
const dragDropListeners = new Set<(event: DragDropEvent) => void>();

export async function listen<E extends HostEvent>(
  event: E,
  callback: (payload: HostEvents[E]) => void,
): Promise<UnlistenFn> {
  await post({ kind: "listen", event });
  const set = eventListeners.get(event) ?? new Set<Listener>();
  const listener: Listener = (payload) => callback(payload as HostEvents[E]);
  set.add(listener);
  eventListeners.set(event, set);
  return () => {
    set.delete(listener);
    if (set.size === 0) {
      eventListeners.delete(event);
      void post({ kind: "unlisten", event }).catch(() => {});
    }
  };
}

export async function onDragDropEvent(callback: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  if (!isInShell()) throw "Dropped files reach the page only inside Moravel QC.";
  dragDropListeners.add(callback);
  return () => {
    dragDropListeners.delete(callback);
  };
}

export function getVersion(): Promise<string> {
  return post({ kind: "appVersion" });
}

// The loopback URL the player reads a playback key from.
export function mediaUrl(key: string): Promise<string> {
  return post({ kind: "mediaUrl", key });
}

// Whether the host's data folder, where the web view keeps local storage, takes a write now.
export function storageWorks(): Promise<boolean> {
  return post({ kind: "storageCheck" });
}

// Updater.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface Update {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
  close(): Promise<void>;
}

export interface FoundUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

const downloadListeners = new Map<number, (event: DownloadEvent) => void>();

export async function check(options: { timeout?: number } = {}): Promise<Update | null> {
  const found = await post({ kind: "updaterCheck", timeoutMs: options.timeout });
  if (!found) return null;
  return {
    version: found.version,
    currentVersion: found.currentVersion,
    date: found.date,
    body: found.body,
    async downloadAndInstall(onEvent) {
      if (onEvent) downloadListeners.set(found.rid, onEvent);
      try {
        await post({ kind: "updaterInstall", rid: found.rid });
      } finally {
        downloadListeners.delete(found.rid);
      }
    },
    async close() {
      await post({ kind: "resourceClose", rid: found.rid });
    },
  };
}

export async function relaunch(): Promise<void> {
  await post({ kind: "restart" });
}

function receive(message: Push): void {
  switch (message.kind) {
    case "channel":
      channels.get(message.id)?.onmessage(message.message);
      break;
    case "event":
      for (const listener of [...(eventListeners.get(message.event) ?? [])]) listener(message.payload);
      break;
    case "dragDrop":
      for (const listener of [...dragDropListeners]) listener(message.event);
      break;
    case "update":
      downloadListeners.get(message.id)?.(message.event);
      break;
  }
}

if (typeof window !== "undefined" && isInShell()) {
  window.__qcShell = { push: receive };
}
