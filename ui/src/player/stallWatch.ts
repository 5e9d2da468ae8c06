// Whether a playback the page wants stands still for long enough to offer the playback copy, and
// whether it has moved on again. A stall is no failure: a slow disk or share may still deliver.

// How long a wanted playback may stand still while the element waits for data before the copy
// is offered: WebKit's player can stop for good with no error event.
export const STALL_MS = 5000;
// A seek during playback may take long on a loaded machine or a large frame, and an element may
// claim enough data yet not move (seen with a 2160p movie): both get more time.
export const LONG_STALL_MS = 20000;
// When a playback that stands still is restarted once from where it stands.
export const RESTART_MS = 1500;

export interface StallSample {
  now: number;
  time: number;
  // Playing, or a start waits for its seek.
  wantsToPlay: boolean;
  paused: boolean;
  seeking: boolean;
  readyState: number;
}

export interface StallWatch {
  lastTime: number;
  stillSince: number;
  restarted: boolean;
  // The restart was made while the element waited for data: its own seek counts as waiting.
  restartedWaiting: boolean;
  stalled: boolean;
}

// "restart": play again from `lastTime`; "stall": offer the copy; "recover": withdraw the offer.
export type StallAction = "none" | "restart" | "stall" | "recover";

export function startStallWatch(time: number, now: number): StallWatch {
  return { lastTime: time, stillSince: now, restarted: false, restartedWaiting: false, stalled: false };
}

export function watchStall(watch: StallWatch, sample: StallSample): { watch: StallWatch; action: StallAction } {
  const { now, time } = sample;
  const moved = time !== watch.lastTime;
  if (watch.stalled) {
    // Only the element playing on ends a stall: a seek or a pause moves nothing forward.
    if (moved && time > watch.lastTime && !sample.paused && !sample.seeking) {
      return { watch: startStallWatch(time, now), action: "recover" };
    }
    return { watch: { ...watch, lastTime: time }, action: "none" };
  }
  if (!sample.wantsToPlay || moved) return { watch: startStallWatch(time, now), action: "none" };
  const waitsForData = !sample.seeking && sample.readyState < HTMLMediaElement.HAVE_ENOUGH_DATA;
  const still = now - watch.stillSince;
  if (still >= (watch.restartedWaiting || waitsForData ? STALL_MS : LONG_STALL_MS)) {
    return { watch: { ...watch, stalled: true }, action: "stall" };
  }
  // Also at ready state 4: after a seek, WebKit was seen to stand still for good with the whole
  // movie buffered, and to play on from a seek to where it stood.
  if (!watch.restarted && !sample.seeking && !sample.paused && still >= RESTART_MS) {
    return { watch: { ...watch, restarted: true, restartedWaiting: waitsForData }, action: "restart" };
  }
  return { watch, action: "none" };
}
