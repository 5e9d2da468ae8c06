import { describeAudioTrackLayout } from "../delivery/describeAudioTrackLayout";
import { findingKey } from "../review/findingKey";
import type { ReviewMap } from "../review/findingText";
import { formatElapsed } from "../review/formatElapsed";
import type { AudioTrack, ScanProgress, ScanReport } from "../types";
import { isAudioPhase, type ScanMeter } from "./timelineModel";

// The line under the phases while a scan runs.
export function progressLine(
  progress: ScanProgress | null,
  audio: readonly AudioTrack[],
  meter: ScanMeter,
  stopping: boolean,
): string {
  if (stopping) return "Stopping…";
  if (progress === null) return "Preparing scan…";
  if (progress.retrying) return "Retrying with another decoder…";
  if (progress.optimizing) return "Optimizing scan settings…";
  const parts: string[] = [];
  if (isAudioPhase(progress)) {
    if (progress.audioTrackCount > 1 && progress.audioTrackIndex !== null) {
      parts.push(`Track ${progress.audioTrackIndex} of ${progress.audioTrackCount}`);
    }
    const track = audio.find((candidate) => candidate.trackNumber === progress.audioTrack);
    if (track) parts.push(describeAudioTrackLayout(track));
    if (meter.text !== null) parts.push(`${meter.text} of timeline`);
    parts.push(formatElapsed(progress.scannedSeconds));
  } else {
    if (meter.text !== null) parts.push(meter.text);
    parts.push(formatElapsed(progress.scannedSeconds), `${progress.frames.toLocaleString()} frames`);
  }
  return parts.join(" · ");
}

export function resultSummary(report: ScanReport, review: ReviewMap): string {
  let toReview = 0;
  let needFixing = 0;
  let boundary = 0;
  for (const finding of report.findings) {
    const atBoundary = "atBoundary" in finding && finding.atBoundary === true;
    const choice = review.get(findingKey(finding));
    if (atBoundary) boundary += 1;
    else if (choice === undefined) toReview += 1;
    if (choice === "needsFix") needFixing += 1;
  }
  const fixing = needFixing > 0 ? `${needFixing} need fixing · ` : "";
  return (
    `${toReview} to review · ${fixing}${boundary} opening or closing black · ` +
    `${report.frames.toLocaleString()} frames · ${(report.elapsedMs / 1000).toFixed(1)} s`
  );
}
