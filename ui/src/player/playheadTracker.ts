// Moves the playhead with the picture while the element plays. WebKit's events come in no fixed
// order: after a seek it may fire "waiting", never "playing", and never call its per-frame
// callbacks while the picture moves on; a 2160p movie's callbacks were seen to stop mid-play.
// So tracking runs whenever the element is not paused: per-frame callbacks where they arrive,
// else animation frames read the element's time.

// How long per-frame callbacks may stay away before animation frames carry the playhead.
export const FRAME_SILENCE_MS = 200;

export interface PlayheadTracker {
  // Whether frames or animation frames set the playhead within the last `ms` milliseconds.
  movedWithin(ms: number): boolean;
  dispose(): void;
}

function offersFrameCallbacks(video: HTMLVideoElement): boolean {
  return typeof video.requestVideoFrameCallback === "function";
}

export function trackPlayhead(
  video: HTMLVideoElement,
  show: (seconds: number) => void,
  now: () => number = () => performance.now(),
): PlayheadTracker {
  let frameRequest: number | null = null;
  let animationRequest: number | null = null;
  let frameAt = -Infinity;
  let movedAt = -Infinity;

  const stop = () => {
    if (frameRequest !== null) video.cancelVideoFrameCallback(frameRequest);
    frameRequest = null;
    if (animationRequest !== null) cancelAnimationFrame(animationRequest);
    animationRequest = null;
  };
  const onFrame: VideoFrameRequestCallback = (_now, frame) => {
    frameRequest = video.requestVideoFrameCallback(onFrame);
    frameAt = movedAt = now();
    show(frame.mediaTime);
  };
  // Runs all the while the element plays, so that callbacks that stop are noticed.
  const onAnimationFrame = () => {
    animationRequest = requestAnimationFrame(onAnimationFrame);
    const at = now();
    if (at - frameAt < FRAME_SILENCE_MS) return;
    movedAt = at;
    show(video.currentTime);
  };
  const start = () => {
    stop();
    // Callbacks of the playback before do not vouch for this one.
    frameAt = -Infinity;
    if (offersFrameCallbacks(video)) frameRequest = video.requestVideoFrameCallback(onFrame);
    animationRequest = requestAnimationFrame(onAnimationFrame);
  };

  video.addEventListener("play", start);
  video.addEventListener("playing", start);
  video.addEventListener("pause", stop);
  video.addEventListener("ended", stop);
  if (!video.paused && !video.ended) start();
  return {
    movedWithin: (ms) => now() - movedAt < ms,
    dispose() {
      stop();
      video.removeEventListener("play", start);
      video.removeEventListener("playing", start);
      video.removeEventListener("pause", stop);
      video.removeEventListener("ended", stop);
    },
  };
}
