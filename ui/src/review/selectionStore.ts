import { useCallback, useSyncExternalStore } from "react";

// The chosen finding index for long lists of rows or markers: each follows only its own index,
// so a choice wakes the two whose pressed state changes instead of re-rendering thousands.
export interface SelectionStore {
  get(): number | null;
  set(index: number | null): void;
  subscribe(index: number, listener: () => void): () => void;
  // Woken by every change: for the one holder of many rows, which passes each its own state.
  subscribeAll(listener: () => void): () => void;
}

export function createSelectionStore(initial: number | null = null): SelectionStore {
  let selected = initial;
  const listeners = new Map<number, Set<() => void>>();
  const everyChange = new Set<() => void>();
  const wake = (index: number | null) => {
    if (index === null) return;
    for (const listener of [...(listeners.get(index) ?? [])]) listener();
  };
  return {
    get: () => selected,
    set(next) {
      if (next === selected) return;
      const previous = selected;
      selected = next;
      wake(previous);
      wake(next);
      for (const listener of [...everyChange]) listener();
    },
    subscribe(index, listener) {
      let set = listeners.get(index);
      if (!set) listeners.set(index, (set = new Set()));
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0) listeners.delete(index);
      };
    },
    subscribeAll(listener) {
      everyChange.add(listener);
      return () => everyChange.delete(listener);
    },
  };
}

export function useIsSelected(store: SelectionStore, index: number): boolean {
  const subscribe = useCallback((listener: () => void) => store.subscribe(index, listener), [store, index]);
  return useSyncExternalStore(subscribe, () => store.get() === index);
}

export function useSelected(store: SelectionStore): number | null {
  return useSyncExternalStore(store.subscribeAll, store.get);
}
