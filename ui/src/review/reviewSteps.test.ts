import { describe, expect, it } from "vitest";
import { audioFinding, black } from "../test/fixtures";
import { findingKey } from "./findingKey";
import type { ReviewChoice } from "./findingText";
import {
  applyReviewChanges,
  confirmStoredReview,
  reviewStorageKey,
  StorageHealth,
  syncStoredReview,
  type PendingReview,
  type ReviewStorage,
} from "./reviewStorage";
import { mergeStoredChoices, recordChoice } from "./reviewSteps";

const FP = "a".repeat(64);
const KEY = reviewStorageKey(FP);

class FakeStorage implements ReviewStorage {
  items = new Map<string, string>();
  refuseReads = false;
  refuseWrites = false;
  getItem(key: string): string | null {
    if (this.refuseReads) throw new DOMException("The operation is insecure.", "SecurityError");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.refuseWrites) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    this.items.set(key, value);
  }
}

const dropout = audioFinding(2, 2.5);
const blackKey = findingKey(black);
const dropoutKey = findingKey(dropout);

describe("applyReviewChanges", () => {
  it("keeps places of present keys, appends new ones, removes on empty, changes no input", () => {
    const map = new Map<string, ReviewChoice>([
      ["a", "intended"],
      ["b", "needsFix"],
      ["c", "intended"],
    ]);
    const next = applyReviewChanges(map, [
      ["b", "intended"],
      ["d", "needsFix"],
      ["a", ""],
    ]);
    expect([...next]).toEqual([
      ["b", "intended"],
      ["c", "intended"],
      ["d", "needsFix"],
    ]);
    expect(map.size).toBe(3);
  });
});

describe("syncStoredReview", () => {
  it.each([
    ["no stored value", null, {}],
    ["null", "null", {}],
    ["a number", "3", {}],
    ["a string", '"needsFix"', {}],
    ["an array", '["needsFix"]', {}],
    ["members with other values", '{"x":"fine","y":"needsFix","z":null}', { y: "needsFix" }],
  ])("reads %s as the valid members only, writing nothing without changes", (_n, stored, expected) => {
    const storage = new FakeStorage();
    if (stored !== null) storage.items.set(KEY, stored);
    const result = syncStoredReview(FP, new Map(), { storage });
    expect(result).toEqual({ ok: true, review: new Map(Object.entries(expected)) });
    expect(storage.items.get(KEY) ?? null).toBe(stored);
  });

  it("merges pending changes over stored ones in compact JSON, map order, dropping invalid members", () => {
    const storage = new FakeStorage();
    storage.items.set(KEY, '{ "k1": "intended", "bad": 7, "k2": "needsFix" }');
    const pending: PendingReview = new Map([
      ["k3", "needsFix"],
      ["k1", "needsFix"],
      ["k2", ""],
    ]);
    const result = syncStoredReview(FP, pending, { storage });
    expect(result.ok).toBe(true);
    expect(storage.items.get(KEY)).toBe('{"k1":"needsFix","k3":"needsFix"}');
    expect(pending.size).toBe(0);
  });

  it("writes an emptied record as {}", () => {
    const storage = new FakeStorage();
    storage.items.set(KEY, '{"k1":"intended"}');
    syncStoredReview(FP, new Map([["k1", ""]]), { storage });
    expect(storage.items.get(KEY)).toBe("{}");
  });

  it.each([
    ["refused reads", (s: FakeStorage) => (s.refuseReads = true)],
    ["refused writes", (s: FakeStorage) => (s.refuseWrites = true)],
    ["a corrupt value", (s: FakeStorage) => s.items.set(KEY, "{not json")],
  ])("fails on %s and keeps the pending changes", (_n, spoil) => {
    const storage = new FakeStorage();
    spoil(storage);
    const pending: PendingReview = new Map([["k1", "intended"]]);
    expect(syncStoredReview(FP, pending, { storage }).ok).toBe(false);
    expect([...pending]).toEqual([["k1", "intended"]]);
  });
});

describe("review steps", () => {
  it("without a fingerprint a choice shows but stays pending and unwritten", () => {
    const storage = new FakeStorage();
    const pending: PendingReview = new Map();
    const update = recordChoice(new Map(), pending, null, black, "needsFix", { storage });
    expect([...update.review]).toEqual([[blackKey, "needsFix"]]);
    expect(update.warning).toBeUndefined();
    expect([...pending]).toEqual([[blackKey, "needsFix"]]);
    expect(storage.items.size).toBe(0);
  });

  it("with a fingerprint a choice is stored and brings in earlier stored choices", () => {
    const storage = new FakeStorage();
    storage.items.set(KEY, JSON.stringify({ [dropoutKey]: "intended" }));
    const pending: PendingReview = new Map();
    const update = recordChoice(new Map(), pending, FP, black, "needsFix", { storage });
    expect(update).toEqual({
      review: new Map([
        [dropoutKey, "intended"],
        [blackKey, "needsFix"],
      ]),
      warning: null,
    });
    expect(pending.size).toBe(0);
  });

  it.each([
    ["refused writes", (s: FakeStorage) => (s.refuseWrites = true)],
    ["refused reads", (s: FakeStorage) => (s.refuseReads = true)],
    ["a corrupt value", (s: FakeStorage) => s.items.set(KEY, "][")],
  ])("a choice under %s still shows, warns and is written once storage works again", (_n, spoil) => {
    const storage = new FakeStorage();
    spoil(storage);
    const pending: PendingReview = new Map();
    const first = recordChoice(new Map(), pending, FP, black, "needsFix", { storage });
    expect(first.warning).toBe("Review choices could not be saved on this device.");
    expect([...first.review]).toEqual([[blackKey, "needsFix"]]);
    const second = recordChoice(first.review, pending, FP, dropout, "intended", { storage });
    expect([...second.review]).toEqual([
      [blackKey, "needsFix"],
      [dropoutKey, "intended"],
    ]);

    const healthy = new FakeStorage();
    const third = recordChoice(second.review, pending, FP, dropout, "", { storage: healthy });
    expect(third.warning).toBeNull();
    expect(healthy.items.get(KEY)).toBe(`{"${blackKey}":"needsFix"}`);
  });

  it("merging after a scan: pending choices win over stored ones; a failure keeps the shown map", () => {
    const storage = new FakeStorage();
    storage.items.set(KEY, JSON.stringify({ [blackKey]: "intended", [dropoutKey]: "intended" }));
    const pending: PendingReview = new Map([[blackKey, "needsFix"]]);
    const shown = new Map<string, ReviewChoice>([[blackKey, "needsFix"]]);

    storage.refuseWrites = true;
    const failed = mergeStoredChoices(shown, pending, FP, { storage });
    expect(failed.warning).toBe("Review choices could not be read or saved on this device.");
    expect([...failed.review]).toEqual([[blackKey, "needsFix"]]);
    expect(pending.size).toBe(1);

    storage.refuseWrites = false;
    const merged = mergeStoredChoices(shown, pending, FP, { storage });
    expect(merged.warning).toBeNull();
    expect([...merged.review]).toEqual([
      [blackKey, "needsFix"],
      [dropoutKey, "intended"],
    ]);
  });
});

// WebKit on a full, read-only or foreign data folder: every write is taken and reads back at
// once, and a moment later the page's copy of storage is reset to what the disk holds.
class DroppingStorage extends FakeStorage {
  kept = new Map<string, string>();
  writes = 0;
  holds = false;
  setItem(key: string, value: string): void {
    super.setItem(key, value);
    this.writes += 1;
    if (this.holds) this.kept.set(key, value);
  }
  // The moment WebKit reports the failed write back to the page.
  settle(): void {
    this.items = new Map(this.kept);
  }
}

describe("writes that do not hold", () => {
  it("a dropped choice is found at the next choice, kept in the map and pending, and nothing is lost", () => {
    const storage = new DroppingStorage();
    const health = new StorageHealth();
    const pending: PendingReview = new Map();
    const first = recordChoice(new Map(), pending, FP, black, "needsFix", { storage, health });
    expect(first.warning).toBeNull();
    expect(health.awaitsConfirmation(FP)).toBe(true);
    storage.settle();

    const second = recordChoice(first.review, pending, FP, dropout, "intended", { storage, health });
    expect(second.warning).toBe("Review choices could not be saved on this device.");
    expect([...second.review]).toEqual([
      [blackKey, "needsFix"],
      [dropoutKey, "intended"],
    ]);
    expect([...pending]).toEqual([
      [blackKey, "needsFix"],
      [dropoutKey, "intended"],
    ]);
    expect(health.refusing()).toBe(true);

    // Refusing: nothing more is handed to a storage that would drop it.
    const third = recordChoice(second.review, pending, FP, black, "intended", { storage, health });
    expect(third.warning).toBe("Review choices could not be saved on this device.");
    expect(storage.writes).toBe(1);
    expect([...pending]).toEqual([
      [blackKey, "intended"],
      [dropoutKey, "intended"],
    ]);

    // The folder takes data again: everything pending goes out in one write and then holds.
    storage.holds = true;
    health.folderWorks = true;
    const merged = mergeStoredChoices(third.review, pending, FP, { storage, health });
    expect(merged.warning).toBeNull();
    expect(storage.items.get(KEY)).toBe(`{"${blackKey}":"intended","${dropoutKey}":"intended"}`);
    expect(pending.size).toBe(0);
    storage.settle();
    expect(confirmStoredReview(FP, pending, { health, storage })).toBe(true);
    expect(health.awaitsConfirmation(FP)).toBe(false);
  });

  it("a change made again after the lost write keeps its first place and its latest value", () => {
    const storage = new DroppingStorage();
    const health = new StorageHealth();
    const pending: PendingReview = new Map();
    recordChoice(new Map(), pending, FP, black, "needsFix", { storage, health });
    recordChoice(new Map(), pending, FP, dropout, "intended", { storage, health });
    storage.settle();
    pending.set(blackKey, "");
    expect(syncStoredReview(FP, pending, { storage, health }).ok).toBe(false);
    expect([...pending]).toEqual([
      [blackKey, ""],
      [dropoutKey, "intended"],
    ]);
  });

  it("a write that reads back unchanged is confirmed by the later read-back, without another write", () => {
    const storage = new DroppingStorage();
    storage.holds = true;
    const health = new StorageHealth();
    const pending: PendingReview = new Map([[blackKey, "needsFix"]]);
    expect(syncStoredReview(FP, pending, { storage, health }).ok).toBe(true);
    storage.settle();
    expect(syncStoredReview(FP, pending, { storage, health })).toEqual({
      ok: true,
      review: new Map([[blackKey, "needsFix"]]),
    });
    expect(health.awaitsConfirmation(FP)).toBe(true);
    expect(confirmStoredReview(FP, pending, { health, storage })).toBe(true);
    expect(health.awaitsConfirmation(FP)).toBe(false);
    expect(health.refusing()).toBe(false);
    expect(storage.writes).toBe(1);
  });

  it("a read-back that finds the writes gone puts all of them back, however many came before", () => {
    const storage = new DroppingStorage();
    const health = new StorageHealth();
    const pending: PendingReview = new Map();
    recordChoice(new Map(), pending, FP, black, "needsFix", { storage, health });
    recordChoice(new Map(), pending, FP, dropout, "intended", { storage, health });
    expect(pending.size).toBe(0);
    storage.settle();
    expect(confirmStoredReview(FP, pending, { health, storage })).toBe(false);
    expect([...pending]).toEqual([
      [blackKey, "needsFix"],
      [dropoutKey, "intended"],
    ]);
    expect(health.refusing()).toBe(true);
  });
});
