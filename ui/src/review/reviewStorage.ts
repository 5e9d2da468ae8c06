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

// Reads the stored choices, merges the pending ones in and writes back; pending changes are
// emptied only once the write succeeded, so nothing chosen in this run is lost to a failure.
export function syncStoredReview(
  fingerprint: string,
  pending: PendingReview,
  storage: ReviewStorage = pageStorage(),
): SyncResult {
  const key = reviewStorageKey(fingerprint);
  let stored: Map<string, ReviewChoice>;
  try {
    const text = storage.getItem(key);
    stored = text === null ? new Map() : parseStored(text);
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  if (pending.size === 0) return { ok: true, review: stored };
  const merged = applyReviewChanges(stored, pending);
  try {
    storage.setItem(key, compactJson(merged));
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  pending.clear();
  return { ok: true, review: merged };
}
