// Progress arrives in the host's batches (one call every 200 ms, however many messages it
// carries: the audio pass reports every quarter second of decoded sound, thousands in a few
// seconds). Only the latest message of a batch is applied, at the next animation frame, instead
// of rendering the page for each one: without compositing each render repaints the progress
// areas whole, which took as much of the web process as the messages themselves.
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
      frame ??= requestAnimationFrame(flush);
    },
    flush,
  };
}
