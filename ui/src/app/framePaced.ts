// Progress can arrive far faster than the screen changes (the audio pass reports every quarter
// second of decoded sound, thousands in a few seconds): the latest message is applied once per
// animation frame instead of rendering the page for each one.
export interface FramePaced<T> {
  push(message: T): void;
  // Applies the message still waiting, at once; used when the command answers.
  flush(): void;
}

export function framePaced<T>(apply: (message: T) => void): FramePaced<T> {
  let waiting: { message: T } | null = null;
  let frame: number | null = null;
  const flush = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    if (waiting === null) return;
    const { message } = waiting;
    waiting = null;
    apply(message);
  };
  return {
    push(message) {
      waiting = { message };
      frame ??= requestAnimationFrame(() => {
        frame = null;
        flush();
      });
    },
    flush,
  };
}
