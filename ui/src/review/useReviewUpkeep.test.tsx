import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "../test/fakeShell";
import { audioFinding, black } from "../test/fixtures";
import { findingKey } from "./findingKey";
import type { ReviewMap, ReviewValue } from "./findingText";
import { reviewStorageKey, type PendingReview } from "./reviewStorage";
import { recordChoice } from "./reviewSteps";
import { confirmAfterMs, retryAfterMs, useReviewUpkeep } from "./useReviewUpkeep";
import type { Finding } from "../types";

const FP = "c".repeat(64);
const KEY = reviewStorageKey(FP);
const dropout = audioFinding(2, 2.5);
const saveWarning = "Review choices could not be saved on this device.";

// The page root's part: its refs and setters, and the step Record a choice.
function mountPage() {
  const state = {
    review: new Map() as ReviewMap,
    warning: null as string | null,
    pending: { current: new Map() as PendingReview },
    fingerprint: { current: FP as string | null },
  };
  const hook = renderHook(() =>
    useReviewUpkeep({
      pending: state.pending,
      fingerprint: state.fingerprint,
      setReview: (map) => (state.review = map),
      setWarning: (warning) => (state.warning = warning),
    }),
  );
  const choose = (finding: Finding, value: ReviewValue) =>
    act(() => {
      const { health, nudge } = hook.result.current;
      const update = recordChoice(state.review, state.pending.current, FP, finding, value, undefined, health);
      state.review = update.review;
      if (update.warning !== undefined) state.warning = update.warning;
      nudge();
    });
  return { state, choose };
}

// A step planned for "at once" waits for the next turn of the clock.
const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms + 10));

describe("stored choices between the user's steps", () => {
  let writes: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    writes = vi.spyOn(Storage.prototype, "setItem");
  });
  afterEach(() => {
    writes.mockRestore();
    vi.useRealTimers();
  });

  it("on a healthy machine the host is asked once, at start, and each choice costs one write", async () => {
    const { state, choose } = mountPage();
    await settle();
    expect(fakeShell.storageChecks).toBe(1);
    choose(black, "needsFix");
    choose(dropout, "intended");
    choose(black, "intended");
    await settle(confirmAfterMs * 3);
    expect(fakeShell.storageChecks).toBe(1);
    expect(writes).toHaveBeenCalledTimes(3);
    expect(state.warning).toBeNull();
    expect(localStorage.getItem(KEY)).toBe(`{"${findingKey(black)}":"intended","${findingKey(dropout)}":"intended"}`);
  });

  it("a write the web view drops is noticed, kept, and written once the folder takes data again", async () => {
    let folderWorks = true;
    fakeShell.storageAnswer = async () => folderWorks;
    const { state, choose } = mountPage();
    await settle();
    choose(black, "needsFix");
    // What WebKit does a moment after taking a write on a full disk.
    folderWorks = false;
    localStorage.clear();
    await settle(confirmAfterMs);
    expect(state.warning).toBe(saveWarning);
    expect(fakeShell.storageChecks).toBe(2);

    choose(dropout, "intended");
    expect(state.warning).toBe(saveWarning);
    expect([...state.review]).toEqual([
      [findingKey(black), "needsFix"],
      [findingKey(dropout), "intended"],
    ]);
    await settle(retryAfterMs);
    expect(localStorage.getItem(KEY)).toBeNull();
    const checksWhileFull = fakeShell.storageChecks;
    expect(checksWhileFull).toBeGreaterThan(2);

    folderWorks = true;
    await settle(retryAfterMs);
    expect(localStorage.getItem(KEY)).toBe(`{"${findingKey(black)}":"needsFix","${findingKey(dropout)}":"intended"}`);
    expect(state.warning).toBe(saveWarning);
    await settle(confirmAfterMs);
    expect(state.warning).toBeNull();
    expect(state.pending.current.size).toBe(0);
    // Saved and read back: no more questions to the host.
    await settle(retryAfterMs * 3);
    expect(fakeShell.storageChecks).toBe(checksWhileFull + 1);
  });

  it("a folder that takes nothing from the start gets no writes and warns at the first choice", async () => {
    fakeShell.storageAnswer = async () => false;
    const { state, choose } = mountPage();
    await settle();
    choose(black, "needsFix");
    expect(state.warning).toBe(saveWarning);
    expect([...state.review]).toEqual([[findingKey(black), "needsFix"]]);
    await settle(retryAfterMs * 2);
    expect(writes).not.toHaveBeenCalled();
    expect([...state.pending.current]).toEqual([[findingKey(black), "needsFix"]]);
  });

  it("stops looking after a movie that is no longer open", async () => {
    fakeShell.storageAnswer = async () => false;
    const { state, choose } = mountPage();
    await settle();
    choose(black, "needsFix");
    state.fingerprint.current = null;
    state.pending.current = new Map();
    const checks = fakeShell.storageChecks;
    await settle(retryAfterMs * 3);
    expect(fakeShell.storageChecks).toBeLessThanOrEqual(checks + 1);
  });
});
