import { describe, expect, it } from "vitest";
import { picture } from "../test/fixtures";
import { describeAudioTrackLayout } from "./describeAudioTrackLayout";
import { describePictureValue } from "./describePictureValue";
import { formatFrameSize } from "./formatFrameSize";
import { formatIntegratedLoudness } from "./formatIntegratedLoudness";
import { formatTruePeak } from "./formatTruePeak";
import { parseNumber, parsePositiveInteger } from "./parseNumbers";

describe("describePictureValue", () => {
  it.each([
    ["bitDepth", picture({ bitDepth: 10 }), "10-bit"],
    ["bitDepth", picture({ bitDepth: 14 }), "14-bit"],
    ["colorPrimaries", picture({ colorPrimaries: 11 }), "DCI-P3"],
    ["colorPrimaries", picture({ colorPrimaries: 22 }), "Code 22"],
    ["colorTransfer", picture({ colorTransfer: 18 }), "HLG"],
    ["colorMatrix", picture({ colorMatrix: 0 }), "Identity (RGB)"],
    ["colorMatrix", picture({ colorMatrix: 4 }), "Code 4"],
    ["scanType", picture({ scanType: "interlaced" }), "Interlaced"],
    ["fullRange", picture({ fullRange: false }), "Limited"],
    ["fullRange", picture({ fullRange: true }), "Full"],
    ["colorPrimaries", picture({ colorPrimaries: null }), null],
    ["fullRange", picture({ fullRange: null }), null],
    ["bitDepth", null, null],
  ] as const)("%s of %j reads %j", (key, pic, text) => {
    expect(describePictureValue(key, pic)).toBe(text);
  });
});

describe("loudness texts", () => {
  it.each([
    [{ status: "measured", lufs: -23.04 } as const, undefined, "-23.0 LUFS"],
    [{ status: "measured", lufs: -23.25 } as const, 1, "-23.3 LUFS"],
    [{ status: "measured", lufs: -0.001 } as const, 2, "-0.00 LUFS"],
    [{ status: "measured", lufs: -16.125 } as const, 2, "-16.13 LUFS"],
    [{ status: "belowGate" } as const, 2, "Below the loudness gate"],
  ])("%j with %s decimals", (integrated, decimals, text) => {
    expect(formatIntegratedLoudness(integrated, decimals)).toBe(text);
  });

  it.each([
    [null, "—"],
    [-1, "-1.0 dBTP"],
    [0.05, "0.1 dBTP"],
  ])("true peak %s", (value, text) => {
    expect(formatTruePeak(value)).toBe(text);
  });
});

describe("describeAudioTrackLayout", () => {
  it.each([
    [2, "stereo", "Stereo · 2 channels"],
    [6, "5.1", "5.1 · 6 channels"],
    [1, "mono", "mono · 1 channel"],
    [0, null, "0 channels"],
    [null, null, "Channel count unavailable"],
    [null, "stereo", "Stereo · Channel count unavailable"],
  ])("%s channels named %s", (channels, layout, text) => {
    expect(describeAudioTrackLayout({ channels, layout })).toBe(text);
  });
});

describe("typed numbers", () => {
  it.each([
    ["1920", 1920],
    [" 1080 ", 1080],
    ["1e3", 1000],
    ["1920.0", 1920],
    ["1920.5", null],
    ["0", null],
    ["-5", null],
    ["", null],
    ["9007199254740991", 9007199254740991],
    ["9007199254740992", null],
    ["12px", null],
  ])("positive integer %j", (text, value) => {
    expect(parsePositiveInteger(text)).toBe(value);
  });

  it.each([
    ["-23", -23],
    ["  +0.5 ", 0.5],
    [".5", 0.5],
    ["5.", 5],
    ["-2.3e1", -23],
    ["   ", null],
    ["0x10", null],
    ["Infinity", null],
    ["1e999", null],
    ["1,5", null],
  ])("number %j", (text, value) => {
    expect(parseNumber(text)).toBe(value);
  });

  it("frame sizes use the multiplication sign", () => {
    expect(formatFrameSize(1920, 1080)).toBe("1920 × 1080");
  });
});
