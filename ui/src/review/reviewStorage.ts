import { errorText } from "../shell";
import type { ReviewChoice, ReviewMap, ReviewValue } from "./findingText";

// The only code that touches the stored review record.

export interface ReviewStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// Choices made since the last successful write; a key keeps the place of its first change.
export type PendingReview = Map<string, ReviewValue>;

export type SyncResult = { ok: true; review: Map<string, ReviewChoice> } | { ok: false; error: string };

// Where a choice goes and what is known of it there; tests hand their own.
export interface StorageOptions {
  storage?: ReviewStorage;
  health?: StorageHealth;
}

// WebKit takes a write without complaint and drops it a moment later when its data folder is
// full, read-only or not ours, so a write counts as saved only once a later read shows it.
// Whether the folder takes data at all is the host's to say (asked at start and after a loss).
export class StorageHealth {
  // The host's last answer; null before the first.
  folderWorks: boolean | null = null;
  // Per storage key: the text last written and the changes it carried, until read back.
  readonly unconfirmed = new Map<string, { text: string; changes: PendingReview }>();

  // The folder took nothing the last time anyone looked.
  refusing(): boolean {
    return this.folderWorks === false;
  }

  awaitsConfirmation(fingerprint: string): boolean {
    return this.unconfirmed.has(reviewStorageKey(fingerprint));
  }
}

export const lostWriteText = "A review write to local storage did not hold.";
export const refusedFolderText = "The data folder takes no writes.";

export function reviewStorageKey(fingerprint: string): string {
  return `moravel:qc:review:v1:${fingerprint}`;
}

export function applyReviewChanges(
  map: ReviewMap,
  changes: Iterable<readonly [string, ReviewValue]>,
): Map<string, ReviewChoice> {
  const next = new Map(map);
  for (const [key, value] of changes) {
    if (value === "") next.delete(key);
    else next.set(key, value);
  }
  return next;
}

function isChoice(value: unknown): value is ReviewChoice {
  return value === "intended" || value === "needsFix";
}

// Written by hand so that members keep map order whatever their keys look like.
function compactJson(map: ReviewMap): string {
  const members = [...map].map(([key, value]) => `${JSON.stringify(key)}:${JSON.stringify(value)}`);
  return `{${members.join(",")}}`;
}

function parseStored(text: string): Map<string, ReviewChoice> {
  const parsed: unknown = JSON.parse(text);
  const map = new Map<string, ReviewChoice>();
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return map;
  for (const [key, value] of Object.entries(parsed)) if (isChoice(value)) map.set(key, value);
  return map;
}

// Local storage itself may be refused (storage switched off): that is a read failure too.
export function pageStorage(): ReviewStorage {
  return {
    getItem: (key) => window.localStorage.getItem(key),
    setItem: (key, value) => window.localStorage.setItem(key, value),
  };
}

// Earlier changes go first; a key changed again since keeps its first place and latest value.
function joinChanges(earlier: PendingReview, later: PendingReview): PendingReview {
  const joined: PendingReview = new Map(earlier);
  for (const [key, value] of later) joined.set(key, value);
  return joined;
}

// Whether the stored text is still what this page wrote last; when it is not, the write did not
// hold and its changes go back to the pending ones.
function writesHeld(key: string, text: string | null, pending: PendingReview, health: StorageHealth): boolean {
  const sent = health.unconfirmed.get(key);
  if (sent === undefined || text === sent.text) return true;
  health.unconfirmed.delete(key);
  const restored = joinChanges(sent.changes, pending);
  pending.clear();
  for (const [k, value] of restored) pending.set(k, value);
  health.folderWorks = false;
  return false;
}

// Reads the stored choices, merges the pending ones in and writes back. Pending changes are
// emptied only once written, and come back when a later read shows the write did not hold,
// so nothing chosen in this run is lost to a failure.
export function syncStoredReview(
  fingerprint: string,
  pending: PendingReview,
  { storage = pageStorage(), health = new StorageHealth() }: StorageOptions = {},
): SyncResult {
  const key = reviewStorageKey(fingerprint);
  let stored: Map<string, ReviewChoice>;
  try {
    const text = storage.getItem(key);
    if (!writesHeld(key, text, pending, health)) return { ok: false, error: lostWriteText };
    stored = text === null ? new Map() : parseStored(text);
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  if (pending.size === 0) return { ok: true, review: stored };
  if (health.refusing()) return { ok: false, error: refusedFolderText };
  const merged = applyReviewChanges(stored, pending);
  const text = compactJson(merged);
  try {
    storage.setItem(key, text);
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  // A read right after a write sees it whether it holds or not: its changes stay on record
  // until the read-back that comes well after the last write.
  const earlier = health.unconfirmed.get(key)?.changes ?? new Map();
  health.unconfirmed.set(key, { text, changes: joinChanges(earlier, pending) });
  pending.clear();
  return { ok: true, review: merged };
}

// The read-back, once WebKit has had time to report a write it could not keep: true when every
// write held (and is no longer on record), false when they went back to the pending changes.
export function confirmStoredReview(
  fingerprint: string,
  pending: PendingReview,
  { storage = pageStorage(), health }: StorageOptions & { health: StorageHealth },
): boolean {
  const key = reviewStorageKey(fingerprint);
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    text = null;
  }
  if (!writesHeld(key, text, pending, health)) return false;
  health.unconfirmed.delete(key);
  return true;
}
