// The words and forms the page tells apart in the host's replies. Each set below is typed by
// the page's own types, so a word the page gains or loses must be added or removed here too.
import { describe, expect, test } from "vitest";
import type { Decoder, Finding, IntegratedLoudness, PictureMetadata } from "../types";
import { messageReplies, replies } from "./replies";

const decoders: Record<Decoder, true> = { corvex: true, ffmpeg: true };
const findingKinds: Record<Finding["kind"], true> = {
  blackPicture: true,
  possibleGlitch: true,
  audioDropout: true,
  silentChannel: true,
};
const loudnessStatuses: Record<IntegratedLoudness["status"], true> = {
  measured: true,
  belowGate: true,
  tooShort: true,
  unknownLayout: true,
  clipped: true,
  unavailable: true,
};
const scanTypes: Record<NonNullable<PictureMetadata["scanType"]>, true> = { progressive: true, interlaced: true };

// One of the two members of an outcome, never both nor neither.
function outcomeSide(outcome: object): string {
  const sides = Object.keys(outcome);
  expect(sides).toHaveLength(1);
  expect(["Ok", "Err"]).toContain(sides[0]);
  return sides[0];
}

describe("the host's replies", () => {
  test("an opening names a movie key the player can serve and shows no stills yet", () => {
    const opened = replies.open_movie;
    expect(opened).not.toBeNull();
    expect(opened?.playbackKey).toMatch(/^movie-\d+$/);
    expect(opened?.inspection.fileName).toBe("reel.mov");
    expect(opened?.inspection.video?.samples).toEqual([]);
    expect(opened?.inspection.audio.map((track) => track.sample)).toEqual([null]);
  });

  test("a sample inspection carries PNG previews and PCM peaks in the page's outcome form", () => {
    const { video, audio } = replies.inspect_samples;
    expect(video?.samples.length).toBeGreaterThan(0);
    expect(Object.keys(scanTypes)).toContain(video?.picture.scanType);
    for (const sample of video?.samples ?? []) {
      expect(outcomeSide(sample.outcome)).toBe("Ok");
      if ("Ok" in sample.outcome) {
        expect(sample.outcome.Ok.preview).toMatch(/^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
        expect(sample.outcome.Ok.colorCodes).toHaveLength(3);
      }
    }
    const track = audio[0];
    expect(outcomeSide(track.sample ?? {})).toBe("Ok");
    if (track.sample && "Ok" in track.sample) expect(track.sample.Ok.peaks).toHaveLength(track.channels ?? 0);
  });

  test("a scan reply's words are the ones the page tells apart", () => {
    const scan = replies.scan_movie;
    expect(scan).not.toBeNull();
    if (!scan) return;
    expect(Object.keys(decoders)).toContain(scan.report.decoder);
    const kinds = scan.report.findings.map((finding) => finding.kind);
    // One picture and one audio finding, so the type check holds both forms.
    expect(kinds).toEqual(["blackPicture", "silentChannel"]);
    for (const kind of kinds) expect(Object.keys(findingKinds)).toContain(kind);
    for (const { integratedLoudness } of scan.report.audio.measurements) {
      expect(Object.keys(loudnessStatuses)).toContain(integratedLoudness.status);
      // The type check cannot see this key: any status would do without it.
      if (integratedLoudness.status === "measured")
        expect(integratedLoudness).toHaveProperty("lufs", expect.any(Number));
    }
    expect(scan.fingerprint).toBeNull();
  });

  test("the texts and flags of the smaller replies", () => {
    expect(replies.identify_movie).toMatch(/^[0-9a-f]{64}$/);
    expect(replies.prepare_playback).toMatch(/^preview-\d+$/);
    expect(replies.save_review).toBe(true);
    expect(replies.cancel_scan).toBe(false);
    expect(replies.cancel_playback_preparation).toBeNull();
    expect(replies.update_channel_ready).toBe(true);
    expect(replies.open_ffmpeg_install_help).toBeNull();
  });
});

describe("the host's replies to the bridge's other messages", () => {
  test("a version, a loopback address for the key asked for, and whether storage works", () => {
    expect(messageReplies.appVersion).toMatch(/^\d+\.\d+\.\d+/);
    expect(messageReplies.mediaUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/movie-1$/);
    expect(messageReplies.storageCheck).toBe(true);
    expect(messageReplies.listen).toBeNull();
    expect(messageReplies.unlisten).toBeNull();
  });

  test("a found update names its handle and both versions", () => {
    expect(messageReplies.updaterCheck?.rid).toEqual(expect.any(Number));
    expect(messageReplies.updaterCheck?.version).toMatch(/^\d+\.\d+\.\d+/);
    expect(messageReplies.updaterCheck?.currentVersion).toMatch(/^\d+\.\d+\.\d+/);
    expect(messageReplies.updaterInstall).toBeNull();
    expect(messageReplies.resourceClose).toBeNull();
  });
});
