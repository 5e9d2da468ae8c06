// Runs `task` once the next frame has been painted: an animation frame runs just before the
// paint, a task queued from it runs after. Gives a function that cancels it if still waiting.
export function afterNextPaint(task: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(task, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
