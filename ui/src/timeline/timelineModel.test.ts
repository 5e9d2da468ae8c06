import { describe, expect, it } from "vitest";
import { percentOf } from "../player/percentOf";
import { audioFinding, pictureFinding, scanProgress } from "../test/fixtures";
import type { AudioFinding, Finding, ScanProgress } from "../types";
import { packAudioLanes } from "./packAudioLanes";
import {
  coverageLine,
  findingAtPlayhead,
  markerPlace,
  playFromSeconds,
  scanAnnouncement,
  scanMeter,
  scanPhases,
  selectionSeconds,
  timelineSeconds,
} from "./timelineModel";

const progress = (extra: Partial<ScanProgress> = {}) =>
  scanProgress({ frames: 0, scannedSeconds: 0, durationSeconds: 100, audioTrackCount: 0, ...extra });

describe("percentOf", () => {
  it.each([
    [50, 100, 50],
    [150, 100, 100],
    [-5, 100, 0],
    [5, 0, 0],
    [5, -1, 0],
  ])("%d of %d is %d", (value, total, expected) => {
    expect(percentOf(value, total)).toBe(expected);
  });
});

describe("markers", () => {
  it.each([
    ["a finding inside the movie", pictureFinding(25, 30), 100, { left: 25, width: 5 }],
    ["a marker starting at 100 percent", pictureFinding(100, 100), 100, { left: 99.5, width: 0 }],
    ["a finding past the end", pictureFinding(120, 130), 100, { left: 99.5, width: 0 }],
    ["a timeline of 0 seconds", pictureFinding(4, 5), 0, { left: 0, width: 0 }],
  ])("%s", (_name, finding, total, expected) => {
    expect(markerPlace(finding, total)).toEqual(expected);
  });
});

describe("packAudioLanes", () => {
  const entries = (findings: AudioFinding[]) => findings.map((finding, i) => ({ index: i + 10, finding }));

  it("sends a finding to a new lane while the short one before still claims 1.5 percent", () => {
    const lanes = packAudioLanes(entries([audioFinding(0, 0.1), audioFinding(0.5, 3), audioFinding(2, 2.5)]), 100);
    expect(lanes).toEqual([[10, 12], [11]]);
  });

  it("places the longer of two findings with the same start first", () => {
    expect(packAudioLanes(entries([audioFinding(5, 6), audioFinding(5, 9)]), 100)).toEqual([[11], [10]]);
  });

  it("keeps report order for findings that tie on start and end", () => {
    expect(packAudioLanes(entries([audioFinding(5, 6), audioFinding(5, 6), audioFinding(50, 51)]), 100)).toEqual([
      [10, 12],
      [11],
    ]);
  });

  it("reuses a lane as soon as its end is reached", () => {
    expect(packAudioLanes(entries([audioFinding(0, 10), audioFinding(10, 20)]), 100)).toEqual([[10, 11]]);
  });

  it("packs everything at 0 percent on an empty timeline into separate lanes", () => {
    expect(packAudioLanes(entries([audioFinding(1, 2), audioFinding(3, 4)]), 0)).toEqual([[10], [11]]);
  });
});

describe("selecting and playing a finding", () => {
  it.each([
    ["a very short finding: halfway into it", pictureFinding(3, 3.0000004), 3.0000002],
    ["a longer finding: 1 µs into it", pictureFinding(3, 4), 3.000001],
  ])("%s", (_name, finding, expected) => {
    expect(selectionSeconds(finding)).toBeCloseTo(expected, 12);
    expect(selectionSeconds(finding)).toBeGreaterThan(finding.startSeconds);
    expect(selectionSeconds(finding)).toBeLessThan(finding.endSeconds);
  });

  it.each([
    [pictureFinding(1.5, 2), 0],
    [pictureFinding(2, 3), 0],
    [pictureFinding(10, 11), 8],
  ])("plays %o from %d", (finding, expected) => {
    expect(playFromSeconds(finding)).toBe(expected);
  });
});

describe("timeline quantities", () => {
  it("takes the timeline length from the report, then the scan, then the player", () => {
    const report = { durationSeconds: 12 } as Parameters<typeof timelineSeconds>[0];
    expect(timelineSeconds(report, progress({ durationSeconds: 11 }), 10)).toBe(12);
    expect(timelineSeconds(null, progress({ durationSeconds: 11 }), 10)).toBe(11);
    expect(timelineSeconds(null, progress({ durationSeconds: null }), 10)).toBe(10);
    expect(timelineSeconds(null, null, null)).toBe(0);
  });

  it.each([
    ["before the first message", null, 100, { percent: 0, value: null, text: null }],
    ["part way", progress({ scannedSeconds: 40.9 }), 100, { percent: 40.9, value: 40.9, text: "40%" }],
    [
      "while optimising",
      progress({ scannedSeconds: 10, optimizing: true }),
      100,
      { percent: 10, value: null, text: null },
    ],
    ["while retrying", progress({ scannedSeconds: 10, retrying: true }), 100, { percent: 10, value: null, text: null }],
    [
      "without any duration",
      progress({ scannedSeconds: 10, durationSeconds: null }),
      null,
      { percent: 0, value: null, text: null },
    ],
    [
      "on the inspected duration",
      progress({ scannedSeconds: 10, durationSeconds: null }),
      20,
      { percent: 50, value: 50, text: "50%" },
    ],
  ])("scan meter %s", (_name, p, duration, expected) => {
    expect(scanMeter(p, duration)).toEqual(expected);
  });

  it("marks Picture complete during the audio phase of a running scan only", () => {
    const audioPhase = progress({ audioTrack: 2 });
    expect(scanPhases(true, audioPhase, true).map((p) => [p.label, p.current, p.complete])).toEqual([
      ["Picture", false, true],
      ["Audio", true, false],
    ]);
    expect(scanPhases(true, audioPhase, false)[0].complete).toBe(false);
    expect(scanPhases(false, progress(), true).map((p) => p.label)).toEqual(["Picture"]);
  });

  it.each([
    [
      { stopping: true, isScanning: true, audio: true, progress: progress(), resultShown: false, cancelled: false },
      "Stopping",
    ],
    [
      {
        stopping: false,
        isScanning: true,
        audio: true,
        progress: progress({ audioTrack: 1 }),
        resultShown: false,
        cancelled: false,
      },
      "Checking audio. Phase 2 of 2.",
    ],
    [
      { stopping: false, isScanning: true, audio: false, progress: null, resultShown: false, cancelled: false },
      "Checking picture. Phase 1 of 1.",
    ],
    [
      { stopping: false, isScanning: false, audio: true, progress: null, resultShown: true, cancelled: false },
      "Scan complete. Findings are ready.",
    ],
    [{ stopping: false, isScanning: false, audio: true, progress: null, resultShown: true, cancelled: true }, ""],
  ])("announces %o as %j", (state, expected) => {
    const phases = scanPhases(state.audio, state.progress, state.isScanning);
    expect(scanAnnouncement({ ...state, phases })).toBe(expected);
  });
});

describe("findingAtPlayhead", () => {
  const findings: Finding[] = [
    audioFinding(0, 50, { kind: "silentChannel" }),
    pictureFinding(10, 20),
    audioFinding(15, 16),
    pictureFinding(20, 21),
  ];

  it.each([
    ["the selected finding when it holds the position", 15.5, 2, 2],
    ["the first non-silent finding otherwise", 15.5, 3, 1],
    ["a silent channel only when nothing else is there", 30, null, 0],
    ["no finding: an end is not inside", 50, null, null],
    ["the next finding at an exact boundary", 20, null, 3],
  ])("%s", (_name, position, selected, expected) => {
    expect(findingAtPlayhead(findings, position, selected)).toBe(expected);
  });
});

describe("coverageLine", () => {
  const report = (checked: number[], skipped: number[]) => ({
    checkedTracks: checked,
    ffmpegTracks: [],
    veldraTracks: [],
    skippedTracks: skipped.map((trackNumber) => ({ trackNumber, reason: "requiresFfmpeg" as const })),
    measurements: [],
  });

  it.each([
    [[2], [3], "Checked 1 of 2 audio tracks."],
    [[2], [], "Checked one audio track."],
    [[2, 3], [], "Checked all 2 audio tracks."],
    [[], [3], "Audio could not be checked."],
    [[], [], "This movie has no audio tracks."],
  ])("checked %j, skipped %j", (checked, skipped, expected) => {
    expect(coverageLine(report(checked, skipped))).toBe(expected);
  });
});
