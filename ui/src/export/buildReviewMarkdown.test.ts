import { describe, expect, it } from "vitest";
import type { DeliveryResult } from "../delivery/evaluateDelivery";
import { findingKey } from "../review/findingKey";
import type { ReviewChoice } from "../review/findingText";
import { audioReport, black, silent } from "../test/fixtures";
import type { AudioFinding, AudioReport, PictureFinding } from "../types";
import { buildReviewMarkdown, escapeMarkdown, type ReviewMovie } from "./buildReviewMarkdown";

const opening: PictureFinding = {
  kind: "blackPicture",
  startSeconds: 0,
  endSeconds: 0.5,
  firstFrame: 1,
  frameCount: 12,
  atBoundary: true,
};
const glitch: PictureFinding = {
  kind: "possibleGlitch",
  startSeconds: 7.25,
  endSeconds: 7.2916667,
  firstFrame: 175,
  frameCount: 1,
  atBoundary: false,
};
const dropout: AudioFinding = {
  kind: "audioDropout",
  startSeconds: 9,
  endSeconds: 9.05,
  trackNumber: 2,
  channels: [1],
};

const noAudio = audioReport({ checkedTracks: [] });
const noDelivery: DeliveryResult = { preset: "off", loudness: "off", rows: [] };

function movie(over: Partial<ReviewMovie> = {}): ReviewMovie {
  return { fileName: "reel1.mov", duration: 12.5, fingerprint: null, audio: noAudio, delivery: noDelivery, ...over };
}

describe("buildReviewMarkdown", () => {
  it("writes picture and audio findings, skipped tracks, measurements and delivery rows", () => {
    const audio: AudioReport = {
      checkedTracks: [2, 3],
      ffmpegTracks: [],
      veldraTracks: [],
      skippedTracks: [
        { trackNumber: 4, reason: "requiresFfmpeg" },
        { trackNumber: 5, reason: "readFailed", detail: "bad packet" },
      ],
      measurements: [
        { trackNumber: 2, integratedLoudness: { status: "measured", lufs: -23.25 }, truePeakDbtp: -1.05 },
        { trackNumber: 3, integratedLoudness: { status: "belowGate" }, truePeakDbtp: null },
      ],
    };
    const delivery: DeliveryResult = {
      preset: "dcp",
      loudness: "ebu",
      rows: [
        { label: "DCP picture format", actual: "ProRes 422 HQ", expected: "JPEG 2000 in MXF", status: "reference" },
        { label: "Color primaries", actual: "Rec. 709", expected: "BT.601 (625-line)", status: "differs" },
        {
          label: "Integrated loudness · Track 2",
          actual: "-23.25 LUFS",
          expected: "-23 LUFS ± 0.2 LU",
          status: "unknown",
        },
      ],
    };
    const review = new Map<string, ReviewChoice>([
      [findingKey(black), "needsFix"],
      [findingKey(silent), "intended"],
    ]);
    const text = buildReviewMarkdown(
      movie({ fingerprint: "0123456789abcdef".repeat(4), audio, delivery }),
      [opening, black, glitch, dropout, silent],
      review,
    );
    expect(text).toBe(
      [
        "# Moravel QC review",
        "",
        "**Movie** reel1\\.mov  ",
        "**Duration** 00:00:12.500  ",
        "**Export ID** `0123456789ab` (SHA-256 prefix)",
        "",
        "**Audio checked** Tracks 2, 3",
        "",
        "**Audio track 4 not checked** Requires FFmpeg.  ",
        "**Audio track 5 not checked** Could not decode the track.  ",
        "",
        "## Audio measurements",
        "",
        "| Track | Integrated loudness | True peak |",
        "| --- | --- | --- |",
        "| Audio track 2 | -23.3 LUFS | -1.1 dBTP |",
        "| Audio track 3 | Below the loudness gate | — |",
        "",
        "## Delivery checks",
        "",
        "**Delivery preset** Source for DCP mastering  ",
        "**Loudness target** EBU R 128  ",
        "",
        "Source movie check before DCP mastering. The DCP picture track uses JPEG 2000 in MXF.",
        "",
        "| Check | In this file | Expected | Result |",
        "| --- | --- | --- | --- |",
        "| DCP picture format | ProRes 422 HQ | JPEG 2000 in MXF | Mastering target |",
        "| Color primaries | Rec\\. 709 | BT\\.601 \\(625-line\\) | Differs |",
        "| Integrated loudness · Track 2 | -23\\.25 LUFS | -23 LUFS ± 0\\.2 LU | Couldn’t verify |",
        "",
        "## Scan findings",
        "",
        "Times are elapsed from the start of the exported movie. End times mark the first instant after the finding.",
        "",
        "| Status | Finding | Start (elapsed) | End (elapsed) | First frame | Frames | Audio channel(s) |",
        "| --- | --- | --- | --- | ---: | ---: | --- |",
        "| Unreviewed | Opening or closing black | 00:00:00.000 | 00:00:00.500 | 1 | 12 | — |",
        "| Needs fix | Black picture | 00:00:04.000 | 00:00:05.000 | 97 | 24 | — |",
        "| Unreviewed | Possible glitch | 00:00:07.250 | 00:00:07.292 | 175 | 1 | — |",
        "| Unreviewed | Possible audio dropout | 00:00:09.000 | 00:00:09.050 | — | — | Audio track 2, channel 1 |",
        "| Intended | Silent channels | 00:00:10.500 | 00:00:12.250 | — | — | Audio track 3, channels 1, 2 |",
        "",
      ].join("\n"),
    );
  });

  it("writes a report without findings, audio or fingerprint", () => {
    expect(buildReviewMarkdown(movie(), [], new Map())).toBe(
      [
        "# Moravel QC review",
        "",
        "**Movie** reel1\\.mov  ",
        "**Duration** 00:00:12.500",
        "",
        "**Audio** No audio tracks in this movie.",
        "",
        "## Scan findings",
        "",
        "Times are elapsed from the start of the exported movie. End times mark the first instant after the finding.",
        "",
        "No picture or audio findings in the completed scans.",
        "",
      ].join("\n"),
    );
  });

  it("escapes a file name full of Markdown, writes only the loudness line, and omits audio lines when all were skipped", () => {
    const text = buildReviewMarkdown(
      movie({
        fileName: "a|b*c_d`e[f]g\nh\r\\#.mov",
        audio: { ...noAudio, skippedTracks: [{ trackNumber: 2, reason: "requiresFfmpeg" }] },
        delivery: {
          preset: "off",
          loudness: "ebu",
          rows: [
            {
              label: "True peak · Track 2",
              actual: "Measurement unavailable",
              expected: "≤ -1 dBTP",
              status: "unknown",
            },
          ],
        },
      }),
      [],
      new Map(),
    );
    expect(text).toBe(
      [
        "# Moravel QC review",
        "",
        "**Movie** a\\|b\\*c\\_d\\`e\\[f\\]g h \\\\\\#\\.mov  ",
        "**Duration** 00:00:12.500",
        "",
        "**Audio track 2 not checked** Requires FFmpeg.  ",
        "",
        "## Delivery checks",
        "",
        "**Loudness target** EBU R 128  ",
        "",
        "| Check | In this file | Expected | Result |",
        "| --- | --- | --- | --- |",
        "| True peak · Track 2 | Measurement unavailable | ≤ -1 dBTP | Couldn’t verify |",
        "",
        "## Scan findings",
        "",
        "Times are elapsed from the start of the exported movie. End times mark the first instant after the finding.",
        "",
        "No picture or audio findings in the completed scans.",
        "",
      ].join("\n"),
    );
  });

  it("escapes exactly the eighteen characters", () => {
    expect(escapeMarkdown("\\`*_{}[]()#+.!|<>~-:=\"'&$%^")).toBe(
      "\\\\\\`\\*\\_\\{\\}\\[\\]\\(\\)\\#\\+\\.\\!\\|\\<\\>\\~-:=\"'&$%^",
    );
    expect(escapeMarkdown("a_b [final].mov")).toBe("a\\_b \\[final\\]\\.mov");
  });
});
