// Runs `task` in the animation frame after the next one, before that frame is drawn: the next
// frame is painted with what changed until now, and whatever `task` changes comes one frame
// later. Gives a function that cancels it if still waiting.
export function nextFrameButOne(task: () => void): () => void {
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(task);
  });
  return () => cancelAnimationFrame(frame);
}
