// Wire records for the page-root tests.
import type { AudioFinding, AudioReport, OpenedMovie, PictureFinding, ReviewedScan, ScanProgress, ScanReport, VideoTrack } from "../types";

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function video(over: Partial<VideoTrack> = {}): VideoTrack {
  return {
    corvex: true,
    builtInScan: true,
    fourcc: "apch",
    profile: "ProRes 422 HQ",
    width: 1920,
    height: 1080,
    frameCount: 240,
    averageFps: 24,
    hasTimecode: false,
    picture: { bitDepth: 10, scanType: "progressive", colorPrimaries: 1, colorTransfer: 1, colorMatrix: 1, fullRange: false },
    samples: [],
    ...over,
  };
}

let generation = 0;

export function opened(over: { fileName?: string; video?: VideoTrack | null; ffmpegAvailable?: boolean } = {}): OpenedMovie {
  generation += 1;
  return {
    inspection: {
      fileName: over.fileName ?? "reel1.mov",
      fileBytes: 1_000_000,
      durationSeconds: 10,
      brand: "qt  ",
      elapsedMs: 12,
      video: over.video === undefined ? video() : over.video,
      requiresPlaybackCopy: false,
      audio: [{ trackNumber: 2, codec: "lpcm", sampleRate: 48000, channels: 2, layout: "stereo", sample: null }],
    },
    ffmpegAvailable: over.ffmpegAvailable ?? true,
    playbackKey: `movie-${generation}`,
  };
}

export const black: PictureFinding = {
  kind: "blackPicture",
  startSeconds: 4,
  endSeconds: 5,
  firstFrame: 97,
  frameCount: 24,
  atBoundary: false,
};

export const dropout: AudioFinding = { kind: "audioDropout", startSeconds: 6, endSeconds: 6.5, trackNumber: 2, channels: [1] };

const audioReport: AudioReport = { checkedTracks: [2], ffmpegTracks: [], veldraTracks: [], skippedTracks: [], measurements: [] };

export function report(over: Partial<ScanReport> = {}): ScanReport {
  return {
    decoder: "corvex",
    videoToolbox: false,
    frames: 240,
    durationSeconds: 10,
    elapsedMs: 2000,
    findings: [black, dropout],
    audio: audioReport,
    ...over,
  };
}

export function reviewed(over: Partial<ScanReport> = {}, fingerprint: string | null = null): ReviewedScan {
  return { report: report(over), fingerprint };
}

export function progress(over: Partial<ScanProgress> = {}): ScanProgress {
  return {
    decoder: "corvex",
    videoToolbox: false,
    frames: 24,
    scannedSeconds: 1,
    durationSeconds: 10,
    retrying: false,
    optimizing: false,
    audioTrack: null,
    audioTrackIndex: null,
    audioTrackCount: 1,
    ...over,
  };
}

export const FINGERPRINT = "f".repeat(64);
