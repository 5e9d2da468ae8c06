import { describe, expect, it } from "vitest";
import { pictureFinding, silent } from "../test/fixtures";
import type { AudioFinding, PictureFinding } from "../types";
import { findingKey } from "./findingKey";
import { audioFindingLocation, findingLabel } from "./findingText";
import { formatElapsed } from "./formatElapsed";

// Frames 1 to 24.
const picture = (over: Partial<PictureFinding> = {}) => pictureFinding(0, 1.001, over);
const audio = (over: Partial<AudioFinding> = {}): AudioFinding => ({ ...silent, ...over });

describe("formatElapsed", () => {
  it.each([
    [0, "00:00:00.000"],
    [3725.5, "01:02:05.500"],
    [59.9996, "00:01:00.000"],
    [-2.5, "\u221200:00:02.500"],
    [360000, "100:00:00.000"],
    [-0.0001, "\u221200:00:00.000"],
    [-0, "00:00:00.000"],
    [0.0005, "00:00:00.001"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("findingKey", () => {
  it.each([
    ["the black picture example", picture(), "blackPicture/1/24/0/1001000"],
    ["the silent channels example", audio(), "silentChannel/3/1,2/10500000/12250000"],
    ["an end 0.4 µs past a second", picture({ endSeconds: 1.0000004 }), "blackPicture/1/24/0/1000000"],
    ["an end 0.6 µs past a second", picture({ endSeconds: 1.0000006 }), "blackPicture/1/24/0/1000001"],
    ["a start of 0.5 µs rounds up", picture({ startSeconds: 0.0000005 }), "blackPicture/1/24/1/1001000"],
    ["a start of 0.4999 µs rounds down", picture({ startSeconds: 0.0000004999 }), "blackPicture/1/24/0/1001000"],
    ["negative zero", picture({ startSeconds: -0 }), "blackPicture/1/24/0/1001000"],
    ["a tiny negative start", picture({ startSeconds: -0.0000001 }), "blackPicture/1/24/0/1001000"],
    ["a negative half rounds toward +∞", picture({ startSeconds: -0.0000015 }), "blackPicture/1/24/-1/1001000"],
    ["a large time stays plain", picture({ endSeconds: 1e15 }), "blackPicture/1/24/0/1000000000000000000000"],
    ["just below 10^21 µs", picture({ endSeconds: 999999999999999 }), "blackPicture/1/24/0/999999999999999000000"],
    ["a large negative time", picture({ startSeconds: -1e15 }), "blackPicture/1/24/-1000000000000000000000/1001000"],
    [
      "one audio channel",
      audio({ kind: "audioDropout", channels: [4], startSeconds: 2, endSeconds: 2.02 }),
      "audioDropout/3/4/2000000/2020000",
    ],
  ])("%s", (_name, finding, key) => {
    expect(findingKey(finding)).toBe(key);
  });
});

describe("finding wording", () => {
  it.each([
    [picture(), "Black picture"],
    [picture({ atBoundary: true }), "Opening or closing black"],
    [picture({ kind: "possibleGlitch", atBoundary: true }), "Possible glitch"],
    [audio({ kind: "audioDropout" }), "Possible audio dropout"],
    [audio({ channels: [2] }), "Silent channel"],
    [audio(), "Silent channels"],
  ])("labels %o as %s", (finding, label) => {
    expect(findingLabel(finding)).toBe(label);
  });

  it("places audio findings on their track and channels", () => {
    expect(audioFindingLocation(audio())).toBe("Audio track 3, channels 1, 2");
    expect(audioFindingLocation(audio({ channels: [5] }))).toBe("Audio track 3, channel 5");
  });
});
