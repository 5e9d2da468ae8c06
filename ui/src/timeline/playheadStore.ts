// The playhead percent for the finding timelines. A store rather than context: a context
// change walks every row of the memoised finding groups to find its readers, each frame.
export interface PlayheadStore {
  get(): number;
  set(percent: number): void;
  subscribe(listener: () => void): () => void;
}

export function createPlayheadStore(): PlayheadStore {
  let percent = 0;
  const listeners = new Set<() => void>();
  return {
    get: () => percent,
    set(next) {
      if (next === percent) return;
      percent = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
