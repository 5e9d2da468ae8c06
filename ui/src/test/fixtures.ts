// Small wire records for page tests; override what a case is about.
import { vi } from "vitest";
import type { PlaybackOptions } from "../player/usePlayback";
import type {
  AudioFinding,
  AudioReport,
  AudioTrack,
  Inspection,
  Measurement,
  OpenedMovie,
  PictureFinding,
  PictureMetadata,
  ReviewedScan,
  ScanProgress,
  ScanReport,
  VideoTrack,
} from "../types";

// A promise the test settles by hand, to hold a shell reply mid-flight.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function picture(overrides: Partial<PictureMetadata> = {}): PictureMetadata {
  return {
    bitDepth: 10,
    scanType: "progressive",
    colorPrimaries: 1,
    colorTransfer: 1,
    colorMatrix: 1,
    fullRange: false,
    ...overrides,
  };
}

export function videoTrack(overrides: Partial<VideoTrack> = {}): VideoTrack {
  return {
    corvex: true,
    builtInScan: true,
    fourcc: "apch",
    profile: "ProRes 422 HQ",
    width: 1920,
    height: 1080,
    frameCount: 48,
    averageFps: 24000 / 1001,
    hasTimecode: false,
    picture: picture(),
    samples: [],
    ...overrides,
  };
}

export function audioTrack(overrides: Partial<AudioTrack> = {}): AudioTrack {
  return {
    trackNumber: 2,
    codec: "lpcm",
    sampleRate: 48000,
    channels: 2,
    layout: "stereo",
    sample: null,
    ...overrides,
  };
}

export function measured(trackNumber: number, lufs: number, truePeakDbtp: number | null = -3): Measurement {
  return { trackNumber, integratedLoudness: { status: "measured", lufs }, truePeakDbtp };
}

export function inspection(overrides: Partial<Inspection> = {}): Inspection {
  return {
    fileName: "reel-1.mov",
    fileBytes: 1048576,
    durationSeconds: 2,
    brand: "qt",
    elapsedMs: 1234,
    video: videoTrack(),
    requiresPlaybackCopy: false,
    audio: [audioTrack()],
    ...overrides,
  };
}

// The movie the page-root tests open: ten seconds at 24 fps.
export function openedVideo(overrides: Partial<VideoTrack> = {}): VideoTrack {
  return videoTrack({ frameCount: 240, averageFps: 24, ...overrides });
}

let generation = 0;

// Each opening gets a playback key of its own, as the shell hands them out.
export function opened(
  over: { fileName?: string; video?: VideoTrack | null; ffmpegAvailable?: boolean } = {},
): OpenedMovie {
  generation += 1;
  return {
    inspection: inspection({
      fileName: over.fileName ?? "reel1.mov",
      fileBytes: 1_000_000,
      durationSeconds: 10,
      brand: "qt",
      elapsedMs: 12,
      video: over.video === undefined ? openedVideo() : over.video,
    }),
    ffmpegAvailable: over.ffmpegAvailable ?? true,
    playbackKey: `movie-${generation}`,
  };
}

// Frame numbers as a 24 fps scan counts them from the times.
export function pictureFinding(
  startSeconds: number,
  endSeconds: number,
  overrides: Partial<PictureFinding> = {},
): PictureFinding {
  return {
    kind: "blackPicture",
    startSeconds,
    endSeconds,
    firstFrame: Math.round(startSeconds * 24) + 1,
    frameCount: Math.max(1, Math.round((endSeconds - startSeconds) * 24)),
    atBoundary: false,
    ...overrides,
  };
}

export function audioFinding(
  startSeconds: number,
  endSeconds: number,
  overrides: Partial<AudioFinding> = {},
): AudioFinding {
  return { kind: "audioDropout", startSeconds, endSeconds, trackNumber: 2, channels: [1], ...overrides };
}

// Frames 97 to 120.
export const black = pictureFinding(4, 5);
export const dropout = audioFinding(6, 6.5);
export const silent = audioFinding(10.5, 12.25, { kind: "silentChannel", trackNumber: 3, channels: [1, 2] });

export function audioReport(overrides: Partial<AudioReport> = {}): AudioReport {
  return { checkedTracks: [2], ffmpegTracks: [], veldraTracks: [], skippedTracks: [], measurements: [], ...overrides };
}

export function scanReport(overrides: Partial<ScanReport> = {}): ScanReport {
  return {
    decoder: "corvex",
    videoToolbox: false,
    frames: 240,
    durationSeconds: 10,
    elapsedMs: 2000,
    findings: [black, dropout],
    audio: audioReport(),
    ...overrides,
  };
}

export function reviewed(overrides: Partial<ScanReport> = {}, fingerprint: string | null = null): ReviewedScan {
  return { report: scanReport(overrides), fingerprint };
}

export function scanProgress(overrides: Partial<ScanProgress> = {}): ScanProgress {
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
    ...overrides,
  };
}

export const FINGERPRINT = "f".repeat(64);

export function playbackOptions(overrides: Partial<PlaybackOptions> = {}): PlaybackOptions {
  return {
    originalKey: "movie-1",
    compatibleKey: null,
    canPrepare: true,
    ffmpegAvailable: true,
    preparing: false,
    preparedSeconds: null,
    onPrepare: vi.fn(),
    onCancelPreparation: vi.fn(),
    ...overrides,
  };
}
