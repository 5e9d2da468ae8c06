import { act } from "@testing-library/react";
import { vi } from "vitest";

// Animation frames the test runs by hand: jsdom's come on a timer, and on a busy machine one
// can pass between two steps a test tells apart. Undone by vi.unstubAllGlobals().
export function stubAnimationFrames(): Map<number, FrameRequestCallback> {
  const callbacks = new Map<number, FrameRequestCallback>();
  let next = 0;
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    callbacks.set(++next, callback);
    return next;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => callbacks.delete(id));
  return callbacks;
}

// Runs the frames asked for so far, `count` times over: what they ask for waits for the next.
export function runAnimationFrames(callbacks: Map<number, FrameRequestCallback>, count = 1): void {
  for (let i = 0; i < count; i++) {
    const due = [...callbacks.values()];
    callbacks.clear();
    act(() => due.forEach((callback) => callback(performance.now())));
  }
}
