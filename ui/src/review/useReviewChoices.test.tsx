import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "../test/fakeShell";
import { audioFinding, black } from "../test/fixtures";
import { findingKey } from "./findingKey";
import type { ReviewMap, ReviewValue } from "./findingText";
import { reviewStorageKey } from "./reviewStorage";
import { confirmAfterMs, retryAfterMs, useReviewChoices, type ReviewPage } from "./useReviewChoices";
import type { Finding } from "../types";

const FP = "c".repeat(64);
const KEY = reviewStorageKey(FP);
const dropout = audioFinding(2, 2.5);
const saveWarning = "Review choices could not be saved on this device.";

// The page root's part: its state and the reducer's review steps.
function mountPage() {
  const state = {
    review: new Map() as ReviewMap,
    warning: null as string | null,
    fingerprint: FP as string | null,
  };
  const page: ReviewPage = {
    get: () => state,
    dispatch(action) {
      if (action.type === "reviewChanged") {
        state.review = action.review;
        if (action.warning !== undefined) state.warning = action.warning;
      } else if (action.type === "reviewWarned") state.warning = action.warning;
    },
  };
  const hook = renderHook(() => useReviewChoices(page));
  const choose = (finding: Finding, value: ReviewValue) => act(() => hook.result.current.choose(finding, value));
  return { state, choose, choices: () => hook.result.current };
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
    // Saved and read back: nothing left to write, no more questions to the host.
    const writesWhenHeld = writes.mock.calls.length;
    await settle(retryAfterMs * 3);
    expect(writes).toHaveBeenCalledTimes(writesWhenHeld);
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
    // Still pending: written once the folder takes data.
    fakeShell.storageAnswer = async () => true;
    await settle(retryAfterMs);
    expect(localStorage.getItem(KEY)).toBe(`{"${findingKey(black)}":"needsFix"}`);
  });

  it("stops looking after a movie that is no longer open", async () => {
    fakeShell.storageAnswer = async () => false;
    const { state, choose, choices } = mountPage();
    await settle();
    choose(black, "needsFix");
    state.fingerprint = null;
    choices().forget();
    const checks = fakeShell.storageChecks;
    await settle(retryAfterMs * 3);
    expect(fakeShell.storageChecks).toBeLessThanOrEqual(checks + 1);
  });
});
