// The host's wire records, read as plain JSON objects.

export type Outcome<T> = { Ok: T } | { Err: string };

export interface PictureMetadata {
  bitDepth: number | null;
  scanType: "progressive" | "interlaced" | null;
  colorPrimaries: number | null;
  colorTransfer: number | null;
  colorMatrix: number | null;
  fullRange: boolean | null;
}

export interface DecodedFrame {
  frameNumber: number;
  mediaSeconds: number;
  width: number;
  height: number;
  chroma: string;
  outputBits: number;
  colorCodes: [number, number, number];
  lumaMin: number;
  lumaMax: number;
  decodeMs: number;
  preview: string;
}

export interface FrameSample {
  targetSeconds: number;
  outcome: Outcome<DecodedFrame>;
}

export interface VideoTrack {
  corvex: boolean;
  builtInScan: boolean;
  fourcc: string | null;
  profile: string | null;
  width: number | null;
  height: number | null;
  frameCount: number;
  averageFps: number | null;
  hasTimecode: boolean;
  picture: PictureMetadata;
  samples: FrameSample[];
}

export interface PcmSample {
  mediaSeconds: number;
  frames: number;
  peaks: number[];
}

export interface AudioTrack {
  trackNumber: number;
  codec: string | null;
  sampleRate: number | null;
  channels: number | null;
  layout: string | null;
  sample: Outcome<PcmSample> | null;
}

export interface Inspection {
  fileName: string;
  fileBytes: number;
  durationSeconds: number | null;
  brand: string | null;
  elapsedMs: number;
  video: VideoTrack | null;
  requiresPlaybackCopy: boolean;
  audio: AudioTrack[];
}

export interface OpenedMovie {
  inspection: Inspection;
  ffmpegAvailable: boolean;
  playbackKey: string;
}

export type ScanMethod = "automatic" | "builtIn" | "compatibility";
export type Decoder = "corvex" | "ffmpeg";

export interface ScanProgress {
  decoder: Decoder;
  videoToolbox: boolean;
  frames: number;
  scannedSeconds: number;
  durationSeconds: number | null;
  retrying: boolean;
  optimizing: boolean;
  audioTrack: number | null;
  audioTrackIndex: number | null;
  audioTrackCount: number;
}

export interface PictureFinding {
  kind: "blackPicture" | "possibleGlitch";
  startSeconds: number;
  endSeconds: number;
  firstFrame: number;
  frameCount: number;
  atBoundary: boolean;
}

export interface AudioFinding {
  kind: "audioDropout" | "silentChannel";
  startSeconds: number;
  endSeconds: number;
  trackNumber: number;
  channels: number[];
}

export type Finding = PictureFinding | AudioFinding;

export type SkippedTrack =
  { trackNumber: number; reason: "requiresFfmpeg" } | { trackNumber: number; reason: "readFailed"; detail: string };

export type IntegratedLoudness =
  | { status: "measured"; lufs: number }
  | { status: "belowGate" | "tooShort" | "unknownLayout" | "clipped" | "unavailable" };

export interface Measurement {
  trackNumber: number;
  integratedLoudness: IntegratedLoudness;
  truePeakDbtp: number | null;
}

export interface AudioReport {
  checkedTracks: number[];
  ffmpegTracks: number[];
  veldraTracks: number[];
  skippedTracks: SkippedTrack[];
  measurements: Measurement[];
}

export interface ScanReport {
  decoder: Decoder;
  videoToolbox: boolean;
  frames: number;
  durationSeconds: number;
  elapsedMs: number;
  findings: Finding[];
  audio: AudioReport;
}

export interface ReviewedScan {
  report: ScanReport;
  fingerprint: string | null;
}
