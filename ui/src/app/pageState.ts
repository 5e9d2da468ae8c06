import type { Decoder, OpenedMovie, ScanMethod, ScanReport } from "../types";

export type Task = "opening" | "sampling" | "scanning" | "identifying" | "exporting" | "preparingPlayback";
export type Interruption = "stopping" | "cancelled";

// The failure shown: one fixed sentence, the host's text under Technical details, and
// whether the FFmpeg hint for a failed scan goes with it.
export interface Failure {
  message: string;
  detail: string;
  tryFfmpeg: boolean;
}

export function failureOf(message: string, detail = "", tryFfmpeg = false): Failure {
  return { message, detail, tryFfmpeg };
}

export const failureSentences = {
  open: "Couldn’t open this movie.",
  drop: "Drop one MOV, MP4, or M4V movie.",
  preview: "Couldn’t prepare the frame previews.",
  stop: "Couldn’t stop the scan.",
  save: "Couldn’t save the review.",
  prepare: "Couldn’t prepare compatible playback.",
  cancelPreparation: "Couldn’t stop playback preparation.",
  page: "Couldn’t show this window. Reopen Moravel QC to continue.",
} as const;

export function scanFailureSentence(bothMethods: boolean, method: ScanMethod, hasReport: boolean): string {
  if (bothMethods && method === "builtIn") {
    return "Couldn’t finish the scan. Choose FFmpeg under Scan details and speed tips.";
  }
  if (hasReport) return "Couldn’t finish the movie scan. Showing the previous findings.";
  return "Couldn’t finish the movie scan.";
}

export function dropRefusalLine(busy: boolean): string {
  return busy ? "Finish or cancel the current task before dropping another movie." : "Drop the movie again to open it.";
}

// Exactly one non-empty path whose name ends in .mov, .mp4 or .m4v, in any letter case.
export function droppedMovie(paths: readonly string[]): string | null {
  if (paths.length !== 1) return null;
  const [path] = paths;
  if (path === "" || !/\.(mov|mp4|m4v)$/i.test(path)) return null;
  return path;
}

export function canScan(opened: OpenedMovie): boolean {
  return opened.inspection.video?.builtInScan === true || opened.ffmpegAvailable;
}

export function bothMethods(opened: OpenedMovie): boolean {
  return opened.inspection.video?.builtInScan === true && opened.ffmpegAvailable;
}

export function nextScanLabel(opened: OpenedMovie, method: ScanMethod): string {
  if (!canScan(opened)) return "Unavailable";
  if (method === "builtIn" || !opened.ffmpegAvailable) return "Corvex";
  return "FFmpeg";
}

export function decoderLabel(facts: { decoder: Decoder; videoToolbox: boolean }): string {
  if (facts.decoder === "ffmpeg") return "FFmpeg";
  return facts.videoToolbox ? "Corvex · Apple VideoToolbox" : "Corvex · Software";
}

export function audioReadersText(report: ScanReport): string | null {
  const { checkedTracks, ffmpegTracks, veldraTracks } = report.audio;
  if (checkedTracks.length === 0) return null;
  const corvex = checkedTracks.filter((t) => !ffmpegTracks.includes(t) && !veldraTracks.includes(t)).length;
  return `${corvex} Corvex · ${veldraTracks.length} Veldra · ${ffmpegTracks.length} FFmpeg`;
}

export function scanSpeedText(report: ScanReport): string | null {
  if (!(report.elapsedMs > 0)) return null;
  return `${Math.round((report.frames * 1000) / report.elapsedMs).toLocaleString()} frames/s`;
}
