import { describe, expect, it } from "vitest";
import { audioTrack, measured, picture, videoTrack } from "../test/fixtures";
import type { AudioTrack, Measurement, VideoTrack } from "../types";
import { defaultDeliverySettings, presetDefaults, type DeliverySettings } from "./defaultDeliverySettings";
import { evaluateDelivery, type DeliveryRow } from "./evaluateDelivery";

function settings(overrides: Partial<DeliverySettings> = {}): DeliverySettings {
  return { ...defaultDeliverySettings("custom"), ...overrides };
}

function rows(
  s: DeliverySettings,
  video: VideoTrack | null = videoTrack(),
  audio: AudioTrack[] = [audioTrack()],
  measurements: Measurement[] | null = null,
): DeliveryRow[] {
  return evaluateDelivery(s, video, audio, measurements).rows;
}

function row(all: DeliveryRow[], label: string): DeliveryRow {
  const found = all.find((r) => r.label === label);
  if (!found) throw new Error(`no row ${label} in ${all.map((r) => r.label).join(", ")}`);
  return found;
}

describe("settings", () => {
  it("defaults per preset", () => {
    expect(defaultDeliverySettings("off")).toEqual({
      preset: "off",
      codec: "any",
      size: "any",
      width: "",
      height: "",
      picture: {},
      audioLayout: "any",
      audioTrack: null,
      loudness: "off",
      targetLufs: "-23",
      toleranceLu: "0.2",
      peakLimitDbtp: "-1",
    });
    expect(defaultDeliverySettings("festival")).toMatchObject({
      codec: "festival",
      size: "any",
      audioLayout: "stereoOrSurround",
    });
    expect(defaultDeliverySettings("dcp")).toMatchObject({ codec: "any", size: "flat2k", audioLayout: "surround" });
  });

  it("a preset change replaces the requirement and keeps the track and loudness", () => {
    const before = settings({
      codec: "h264",
      size: "custom",
      width: "1920",
      height: "800",
      picture: { bitDepth: "10" },
      audioLayout: "stereo",
      audioTrack: 3,
      loudness: "custom",
      targetLufs: "-24",
      toleranceLu: "1",
      peakLimitDbtp: "-2",
    });
    expect({ ...before, ...presetDefaults("dcp") }).toEqual({
      ...before,
      preset: "dcp",
      codec: "any",
      size: "flat2k",
      width: "",
      height: "",
      picture: {},
      audioLayout: "surround",
    });
  });
});

describe("evaluateDelivery", () => {
  it("gives no rows without a preset or a loudness target", () => {
    expect(evaluateDelivery(defaultDeliverySettings("off"), videoTrack(), [audioTrack()], null)).toEqual({
      preset: "off",
      loudness: "off",
      rows: [],
    });
  });

  it("keeps the row order of a full requirement", () => {
    const all = rows(
      {
        ...defaultDeliverySettings("dcp"),
        codec: "prores422hq",
        picture: { bitDepth: "10", fullRange: "false" },
        loudness: "ebu",
      },
      videoTrack({ width: 1998 }),
      [audioTrack({ channels: 6, layout: "5.1" })],
      [measured(2, -23)],
    );
    expect(all.map((r) => [r.label, r.actual, r.expected, r.status])).toEqual([
      ["DCP picture format", "ProRes 422 HQ", "JPEG 2000 in MXF", "reference"],
      ["Picture codec", "ProRes 422 HQ", "ProRes 422 HQ", "matches"],
      ["Source frame size", "1998 × 1080", "1998 × 1080", "matches"],
      ["Luma bit depth", "10-bit", "10-bit", "matches"],
      ["Signal range", "Limited", "Limited", "matches"],
      ["Audio layout · Track 2", "5.1 · 6 channels", "5.1 (6 channels)", "matches"],
      ["Integrated loudness · Track 2", "-23.00 LUFS", "-23 LUFS ± 0.2 LU", "matches"],
      ["True peak · Track 2", "-3.00 dBTP", "≤ -1 dBTP", "matches"],
    ]);
  });

  it.each([
    ["apch", "matches"],
    ["ap4h", "matches"],
    ["apcn", "differs"],
    [null, "unknown"],
  ] as const)("festival codec check of fourcc %s: %s", (fourcc, status) => {
    const r = row(rows(defaultDeliverySettings("festival"), videoTrack({ fourcc, profile: null })), "Picture codec");
    expect(r).toEqual({
      label: "Picture codec",
      actual: fourcc ?? "Unavailable",
      expected: "ProRes 422 HQ or 4444",
      status,
    });
  });

  it.each([
    [24000 / 1001, "23.976 fps", "matches"],
    [23.976, "23.976 fps", "matches"],
    [24, "24.000 fps", "matches"],
    [24.005, "24.005 fps", "matches"],
    [24.006, "24.006 fps", "differs"],
    [25, "25.000 fps", "matches"],
    [30000 / 1001, "29.970 fps", "differs"],
    [29.97, "29.970 fps", "differs"],
    [null, "Unavailable", "unknown"],
    [0, "Unavailable", "unknown"],
    [Number.NaN, "Unavailable", "unknown"],
  ])("festival frame rate %s reads %s and %s", (averageFps, actual, status) => {
    const r = row(rows(defaultDeliverySettings("festival"), videoTrack({ averageFps })), "Frame rate");
    expect(r).toEqual({ label: "Frame rate", actual, expected: "23.976, 24 or 25 fps", status });
  });

  it.each([
    ["hd", "", "", "1920 × 1080", "matches"],
    ["uhd", "", "", "3840 × 2160", "differs"],
    ["custom", "1920", "1080", "1920 × 1080", "matches"],
    ["custom", "1920", "", "Enter width and height", "unknown"],
    ["custom", "1920.5", "1080", "Enter width and height", "unknown"],
    ["custom", "0", "1080", "Enter width and height", "unknown"],
    ["custom", "-1920", "1080", "Enter width and height", "unknown"],
    ["custom", " 2048 ", "858", "2048 × 858", "differs"],
  ] as const)("frame size %s %j × %j expects %s: %s", (size, width, height, expected, status) => {
    const r = row(rows(settings({ size, width, height })), "Frame size");
    expect(r).toEqual({ label: "Frame size", actual: "1920 × 1080", expected, status });
  });

  it.each([[{ width: 0 }], [{ height: null }]])(
    "frame size without a usable picture size %j is unknown",
    (overrides) => {
      const r = row(rows(settings({ size: "hd" }), videoTrack(overrides)), "Frame size");
      expect(r).toMatchObject({ actual: "Unavailable", status: "unknown" });
    },
  );

  it("without a video track every picture row is unavailable", () => {
    const all = rows({ ...defaultDeliverySettings("dcp"), codec: "h264", picture: { scanType: "progressive" } }, null);
    expect(all.slice(0, 4).map((r) => [r.label, r.actual, r.status])).toEqual([
      ["DCP picture format", "Unavailable", "reference"],
      ["Picture codec", "Unavailable", "unknown"],
      ["Source frame size", "Unavailable", "unknown"],
      ["Scan type", "Unavailable", "unknown"],
    ]);
  });

  it.each([
    ["bitDepth", "10", picture({ bitDepth: 14 }), "14-bit", "10-bit", "differs"],
    ["colorPrimaries", "1", picture({ colorPrimaries: 22 }), "Code 22", "Rec. 709", "differs"],
    ["colorPrimaries", "12", picture({ colorPrimaries: 12 }), "P3-D65", "P3-D65", "matches"],
    ["colorMatrix", "0", picture({ colorMatrix: 0 }), "Identity (RGB)", "Identity (RGB)", "matches"],
    ["colorTransfer", "16", picture({ colorTransfer: null }), "Unavailable", "PQ (ST 2084)", "unknown"],
    ["scanType", "interlaced", picture({ scanType: "progressive" }), "Progressive", "Interlaced", "differs"],
    ["fullRange", "true", picture({ fullRange: true }), "Full", "Full", "matches"],
  ] as const)("picture %s required %s", (key, required, pic, actual, expected, status) => {
    const all = rows(settings({ picture: { [key]: required } }), videoTrack({ picture: pic }));
    expect(all).toHaveLength(1);
    expect(all[0]).toMatchObject({ actual, expected, status });
  });

  it("skips picture requirements that are empty or outside the table", () => {
    expect(rows(settings({ picture: { bitDepth: "", colorPrimaries: "22" } }))).toEqual([]);
  });

  it("ignores requirements while the preset is off, except loudness", () => {
    const off = {
      ...defaultDeliverySettings("off"),
      codec: "h264",
      size: "hd",
      audioLayout: "stereo",
      picture: { bitDepth: "8" },
    } as DeliverySettings;
    expect(rows(off)).toEqual([]);
    expect(rows({ ...off, loudness: "ebu" }).map((r) => r.label)).toEqual([
      "Integrated loudness · Track 2",
      "True peak · Track 2",
    ]);
  });
});

describe("audio layout rows", () => {
  it.each([
    [8, "7.1", "surround71", "7.1 · 8 channels", "matches"],
    [8, "7.1", "stereoOrSurround", "7.1 · 8 channels", "differs"],
    [6, null, "surround", "6 channels", "unknown"],
    [6, "5.1", "stereoOrSurround", "5.1 · 6 channels", "matches"],
    [2, "ltrt", "stereo", "ltrt · 2 channels", "matches"],
    [2, "loro", "stereoOrSurround", "loro · 2 channels", "matches"],
    [2, "stereo", "surround", "Stereo · 2 channels", "differs"],
    [2, "2.1", "stereo", "2.1 · 2 channels", "differs"],
    [1, "mono", "stereo", "mono · 1 channel", "differs"],
    [4, null, "stereoOrSurround", "4 channels", "differs"],
    [null, null, "stereo", "Channel count unavailable", "unknown"],
  ] as const)("%s channels named %s against %s", (channels, layout, audioLayout, actual, status) => {
    const r = row(
      rows(settings({ audioLayout }), videoTrack(), [audioTrack({ channels, layout })]),
      "Audio layout · Track 2",
    );
    expect(r).toMatchObject({ actual, status });
  });

  it.each([
    ["no audio track", [], null, "Audio layout", "No audio tracks", "differs"],
    [
      "two tracks, none selected",
      [audioTrack(), audioTrack({ trackNumber: 3 })],
      null,
      "Audio layout",
      "Select the delivery track",
      "unknown",
    ],
    [
      "two tracks, a stale selection",
      [audioTrack(), audioTrack({ trackNumber: 3 })],
      9,
      "Audio layout",
      "Select the delivery track",
      "unknown",
    ],
    [
      "two tracks, the second selected",
      [audioTrack(), audioTrack({ trackNumber: 3, channels: 6, layout: "5.1" })],
      3,
      "Audio layout · Track 3",
      "5.1 · 6 channels",
      "differs",
    ],
    [
      "one track, another number selected",
      [audioTrack()],
      7,
      "Audio layout · Track 2",
      "Stereo · 2 channels",
      "matches",
    ],
  ] as const)("%s", (_name, audio, audioTrackNumber, label, actual, status) => {
    const all = rows(settings({ audioLayout: "stereo", audioTrack: audioTrackNumber }), videoTrack(), [...audio]);
    expect(all).toEqual([{ label, actual, expected: "Stereo (2 channels)", status }]);
  });
});

describe("loudness rows", () => {
  const ebu = settings({ loudness: "ebu" });

  it.each([
    [-23.2, "-23.20 LUFS", "matches"],
    [-23.21, "-23.21 LUFS", "differs"],
    [-22.8, "-22.80 LUFS", "matches"],
    [-22.79, "-22.79 LUFS", "differs"],
    [-23, "-23.00 LUFS", "matches"],
  ])("EBU R 128 against %s LUFS", (lufs, actual, status) => {
    const [integrated] = rows(ebu, videoTrack(), [audioTrack()], [measured(2, lufs)]);
    expect(integrated).toEqual({
      label: "Integrated loudness · Track 2",
      actual,
      expected: "-23 LUFS ± 0.2 LU",
      status,
    });
  });

  it.each([
    [-1, "-1.00 dBTP", "matches"],
    [-0.99, "-0.99 dBTP", "differs"],
    [null, "Measurement unavailable", "unknown"],
  ])("true peak %s against the EBU limit", (peak, actual, status) => {
    const [, truePeak] = rows(ebu, videoTrack(), [audioTrack()], [measured(2, -23, peak)]);
    expect(truePeak).toEqual({ label: "True peak · Track 2", actual, expected: "≤ -1 dBTP", status });
  });

  it.each([
    ["-24", "1", "-2", "-24 LUFS ± 1 LU", "≤ -2 dBTP", "matches", "differs"],
    ["-23", "-0.1", "-1", "Enter a target and a nonnegative tolerance", "≤ -1 dBTP", "unknown", "matches"],
    ["-23", "", "", "Enter a target and a nonnegative tolerance", "Enter a true peak limit", "unknown", "unknown"],
    ["", "0.2", "-1", "Enter a target and a nonnegative tolerance", "≤ -1 dBTP", "unknown", "matches"],
    ["-23.5", "0", "-1.5", "-23.5 LUFS ± 0 LU", "≤ -1.5 dBTP", "differs", "differs"],
    [" -2.3e1 ", "0.5", "+0", "-23 LUFS ± 0.5 LU", "≤ 0 dBTP", "matches", "matches"],
    [
      "abc",
      "0x1",
      "Infinity",
      "Enter a target and a nonnegative tolerance",
      "Enter a true peak limit",
      "unknown",
      "unknown",
    ],
  ])(
    "custom target %j ± %j, limit %j",
    (targetLufs, toleranceLu, peakLimitDbtp, expectedLoudness, expectedPeak, loudnessStatus, peakStatus) => {
      const [integrated, truePeak] = rows(
        settings({ loudness: "custom", targetLufs, toleranceLu, peakLimitDbtp }),
        videoTrack(),
        [audioTrack()],
        [measured(2, -23.4, -1.2)],
      );
      expect([integrated.expected, integrated.status]).toEqual([expectedLoudness, loudnessStatus]);
      expect([truePeak.expected, truePeak.status]).toEqual([expectedPeak, peakStatus]);
    },
  );

  it.each([
    [
      "before any scan or during one",
      [audioTrack()],
      null,
      null,
      "Integrated loudness · Track 2",
      "Scan movie to measure",
      "Scan movie to measure",
    ],
    [
      "after a scan that skipped the track",
      [audioTrack()],
      null,
      [] as Measurement[],
      "Integrated loudness · Track 2",
      "Measurement unavailable",
      "Measurement unavailable",
    ],
    [
      "after a scan that measured another track",
      [audioTrack()],
      null,
      [measured(5, -23)],
      "Integrated loudness · Track 2",
      "Measurement unavailable",
      "Measurement unavailable",
    ],
    [
      "two tracks, none selected",
      [audioTrack(), audioTrack({ trackNumber: 3 })],
      null,
      [measured(2, -23)],
      "Integrated loudness",
      "Select the delivery track",
      "Select the delivery track",
    ],
    [
      "two tracks, the second selected",
      [audioTrack(), audioTrack({ trackNumber: 3 })],
      3,
      [measured(2, -30), measured(3, -23.1, -1.5)],
      "Integrated loudness · Track 3",
      "-23.10 LUFS",
      "-1.50 dBTP",
    ],
    ["no audio track", [], null, [], "Integrated loudness", "No audio tracks", "No audio tracks"],
  ])("%s", (_name, audio, selected, measurements, label, actual, peakActual) => {
    const [integrated, truePeak] = rows(
      settings({ loudness: "ebu", audioTrack: selected }),
      videoTrack(),
      audio,
      measurements,
    );
    expect(integrated).toMatchObject({ label, actual });
    expect(truePeak.actual).toBe(peakActual);
    expect(integrated.status).toBe(actual.endsWith("LUFS") ? "matches" : "unknown");
  });

  it.each([
    ["clipped", "Reaches full scale. Install FFmpeg to measure."],
    ["belowGate", "Below the loudness gate"],
    ["tooShort", "Less than 400 ms of audio"],
    ["unknownLayout", "Unknown channel layout"],
    ["unavailable", "Unavailable"],
  ] as const)("a %s measurement is shown and cannot be verified", (status, actual) => {
    const [integrated, truePeak] = rows(
      ebu,
      videoTrack(),
      [audioTrack()],
      [{ trackNumber: 2, integratedLoudness: { status }, truePeakDbtp: -0.5 }],
    );
    expect(integrated).toMatchObject({ actual, status: "unknown" });
    expect(truePeak).toMatchObject({ actual: "-0.50 dBTP", status: "differs" });
  });
});
