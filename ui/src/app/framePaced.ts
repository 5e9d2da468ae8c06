// Progress can arrive far faster than the screen changes (the audio pass reports every quarter
// second of decoded sound, thousands in a few seconds): the latest message is applied at an
// animation frame instead of rendering the page for each one, and with `everyMs`, at most once
// in that time. Without compositing each render repaints the progress areas whole, which took
// as much of the web process as the messages themselves. The rest of the interval is waited
// out on a timer: a frame asked for only to wait costs the web process a rendering update.
export interface FramePaced<T> {
  push(message: T): void;
  // Applies the message still waiting, at once; used when the command answers.
  flush(): void;
}

export function framePaced<T>(
  apply: (message: T) => void,
  { everyMs = 0, now = () => performance.now() }: { everyMs?: number; now?: () => number } = {},
): FramePaced<T> {
  let waiting: { message: T } | null = null;
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let appliedAt = -Infinity;
  const flush = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
    if (waiting === null) return;
    const { message } = waiting;
    waiting = null;
    appliedAt = now();
    apply(message);
  };
  const askForFrame = () => {
    timer = null;
    frame = requestAnimationFrame(flush);
  };
  return {
    push(message) {
      waiting = { message };
      if (frame !== null || timer !== null) return;
      const left = appliedAt + everyMs - now();
      if (left > 0) timer = setTimeout(askForFrame, left);
      else askForFrame();
    },
    flush,
  };
}
