// Media state a test sets by hand on a real video element; play and pause are spies that move it.
import { vi } from "vitest";

export function stubMedia(video: HTMLVideoElement, initial: { readyState: number; duration: number }) {
  const media = { ...initial, currentTime: 0, paused: true };
  Object.defineProperty(video, "readyState", { get: () => media.readyState });
  Object.defineProperty(video, "duration", { get: () => media.duration });
  Object.defineProperty(video, "paused", { get: () => media.paused });
  Object.defineProperty(video, "currentTime", {
    get: () => media.currentTime,
    set: (t: number) => {
      media.currentTime = t;
    },
  });
  const play = vi.fn(async () => {
    media.paused = false;
  });
  const pause = vi.fn(() => {
    media.paused = true;
  });
  Object.defineProperty(video, "play", { value: play });
  Object.defineProperty(video, "pause", { value: pause });
  return { media, play, pause };
}
