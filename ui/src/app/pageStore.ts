import { useLayoutEffect, useState } from "react";
import { initialPageState, pageReducer, type PageAction, type PageState } from "./pageReducer";

// The page root's state behind a dispatch and a read that never change: a step that resumes
// after the host's reply reads the state as it is then, not as the render that started it saw it.
export interface PageStore {
  get(): PageState;
  dispatch(action: PageAction): void;
  subscribe(listener: () => void): () => void;
}

export function createPageStore(state: PageState = initialPageState()): PageStore {
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    dispatch(action) {
      const next = pageReducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// One store per page root, made at its first render. The page renders from a state hook fed by
// the store: useSyncExternalStore renders each step at once and runs its effects before the
// window paints, and measured slower here from a 3,000-finding report's reply to its rows painted.
export function usePageStore(): [PageState, PageStore] {
  const [store] = useState(() => createPageStore());
  const [state, setState] = useState(store.get);
  useLayoutEffect(() => {
    const stop = store.subscribe(() => setState(store.get()));
    setState(store.get());
    return stop;
  }, [store]);
  return [state, store];
}
