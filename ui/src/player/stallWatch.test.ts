import { describe, expect, it } from "vitest";
import { startStallWatch, watchStall, type StallSample } from "./stallWatch";

const playing: StallSample = {
  now: 0,
  time: 3,
  wantsToPlay: true,
  paused: false,
  seeking: false,
  readyState: HTMLMediaElement.HAVE_FUTURE_DATA,
};

describe("watchStall during a stall", () => {
  const stalled = { ...startStallWatch(3, 0), stalled: true };

  // Only the element playing on withdraws the offer; a seek or a step back moves nothing forward.
  it.each([
    ["plays on", { time: 3.2 }, "recover"],
    ["plays on at ready state 2, as WebKit does after a seek", { time: 3.2, readyState: 2 }, "recover"],
    ["stands", {}, "none"],
    ["is moved while paused", { time: 5, paused: true, wantsToPlay: false }, "none"],
    ["is seeking", { time: 5, seeking: true }, "none"],
    ["is moved back", { time: 1 }, "none"],
  ] as const)("when the element %s: %s", (_name, change, action) => {
    const next = watchStall(stalled, { ...playing, now: 500, ...change });
    expect(next.action).toBe(action);
    expect(next.watch.stalled).toBe(action !== "recover");
  });

  it("withdraws the offer after a seek made while stalled once playback moves from there", () => {
    const sought = watchStall(stalled, { ...playing, now: 500, time: 6, paused: true, wantsToPlay: false });
    const next = watchStall(sought.watch, { ...playing, now: 1000, time: 6.4 });
    expect(next.action).toBe("recover");
  });

  it("watches afresh after the recovery: a second stall offers the copy again", () => {
    let watch = watchStall(stalled, { ...playing, now: 500, time: 3.2 }).watch;
    const actions = [];
    for (let now = 1000; now <= 8000; now += 500) {
      const next = watchStall(watch, { ...playing, now, time: 3.2, readyState: 2 });
      watch = next.watch;
      if (next.action !== "none") actions.push([next.action, now]);
    }
    expect(actions).toEqual([
      ["restart", 2000],
      ["stall", 5500],
    ]);
  });
});
