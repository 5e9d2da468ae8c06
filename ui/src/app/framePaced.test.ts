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
});
