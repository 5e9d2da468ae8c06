import { describe, expect, it, vi } from "vitest";
import { createSelectionStore } from "./selectionStore";

describe("createSelectionStore", () => {
  it.each<[string, number | null, number | null, number[]]>([
    ["a first choice wakes the chosen index only", null, 2, [2]],
    ["another choice wakes the old and the new index", 2, 5, [2, 5]],
    ["clearing wakes the old index", 5, null, [5]],
    ["choosing the chosen one again wakes nobody", 5, 5, []],
  ])("%s", (_name, from, to, woken) => {
    const store = createSelectionStore(from);
    const calls: number[] = [];
    for (const index of [0, 2, 5, 9]) store.subscribe(index, () => calls.push(index));
    const everyChange = vi.fn();
    store.subscribeAll(everyChange);
    store.set(to);
    expect(store.get()).toBe(to);
    expect(calls.sort()).toEqual(woken);
    expect(everyChange).toHaveBeenCalledTimes(from === to ? 0 : 1);
  });

  it("stops waking a listener once it unsubscribes, and keeps the others of its index", () => {
    const store = createSelectionStore();
    const gone = vi.fn();
    const kept = vi.fn();
    const unsubscribe = store.subscribe(1, gone);
    store.subscribe(1, kept);
    const goneAll = vi.fn();
    store.subscribeAll(goneAll)();
    unsubscribe();
    store.set(1);
    expect(gone).not.toHaveBeenCalled();
    expect(goneAll).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledTimes(1);
  });
});
