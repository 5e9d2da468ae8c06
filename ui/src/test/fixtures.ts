// Small wire records for page tests; override what a case is about.
import type { AudioTrack, Inspection, Measurement, PictureMetadata, VideoTrack } from "../types";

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
