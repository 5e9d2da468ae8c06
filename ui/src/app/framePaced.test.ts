import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { framePaced } from "./framePaced";

describe("framePaced", () => {
  let frames: Map<number, FrameRequestCallback>;
  const runFrame = () => {
    const due = [...frames.values()];
    frames.clear();
    for (const callback of due) callback(performance.now());
  };

  beforeEach(() => {
    frames = new Map();
    let next = 1;
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
      frames.set(next, callback);
      return next++;
    });
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => void frames.delete(id));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("applies only the latest of a burst, once, at the next frame, and paces every later burst", () => {
    const apply = vi.fn();
    const paced = framePaced<number>(apply);
    for (let i = 0; i < 2400; i++) paced.push(i);
    expect(apply).not.toHaveBeenCalled();
    expect(frames.size).toBe(1);
    runFrame();
    expect(apply.mock.calls).toEqual([[2399]]);
    runFrame();
    expect(apply).toHaveBeenCalledTimes(1);
    paced.push(7);
    paced.push(8);
    runFrame();
    expect(apply.mock.calls).toEqual([[2399], [8]]);
  });

  it("flush applies the waiting message at once and leaves no frame behind; with none waiting it does nothing", () => {
    const apply = vi.fn();
    const paced = framePaced<string>(apply);
    paced.flush();
    expect(apply).not.toHaveBeenCalled();
    paced.push("a");
    paced.push("last");
    paced.flush();
    expect(apply.mock.calls).toEqual([["last"]]);
    expect(frames.size).toBe(0);
    paced.flush();
    runFrame();
    expect(apply).toHaveBeenCalledTimes(1);
  });

  it.each([
    // [pushes as (time, message), frames at these times, applied messages]
    [
      "a burst waits for the interval after the last one applied",
      [
        [0, 1],
        [10, 2],
        [20, 3],
      ],
      [0, 16, 33, 100, 116],
      [1, 3],
    ],
    [
      "a message after a quiet spell comes at the next frame",
      [
        [0, 1],
        [500, 2],
      ],
      [0, 500],
      [1, 2],
    ],
    ["nothing new, nothing applied", [[0, 1]], [0, 100, 200], [1]],
  ] as const)("with everyMs: %s", (_name, pushes, frameTimes, expected) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let clock = 0;
    const apply = vi.fn();
    const paced = framePaced<number>(apply, { everyMs: 100, now: () => clock });
    const events = [
      ...pushes.map(([time, message]) => ({ time, order: 0, run: () => paced.push(message) })),
      ...frameTimes.map((time) => ({ time, order: 1, run: runFrame })),
    ].sort((a, b) => a.time - b.time || a.order - b.order);
    for (const event of events) {
      vi.advanceTimersByTime(event.time - clock);
      clock = event.time;
      event.run();
    }
    expect(apply.mock.calls.map(([message]) => message)).toEqual(expected);
  });

  it("asks for no frame while it waits out the interval, one when it ends, and flush ends the wait", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let clock = 0;
    const apply = vi.fn();
    const paced = framePaced<number>(apply, { everyMs: 100, now: () => clock });
    paced.push(1);
    runFrame();
    clock = 10;
    paced.push(2);
    paced.push(3);
    expect(frames.size).toBe(0);
    clock = 100;
    vi.advanceTimersByTime(90);
    expect(frames.size).toBe(1);
    runFrame();
    expect(apply.mock.calls).toEqual([[1], [3]]);
    clock = 150;
    paced.push(4);
    paced.flush();
    expect(apply.mock.calls.at(-1)).toEqual([4]);
    vi.advanceTimersByTime(100);
    expect(frames.size).toBe(0);
    expect(apply).toHaveBeenCalledTimes(3);
  });
});
