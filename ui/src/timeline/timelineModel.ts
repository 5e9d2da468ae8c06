import { percentOf } from "../player/percentOf";
import type { AudioReport, Finding, ScanProgress, ScanReport } from "../types";

// Seconds the movie timeline spans: the report's, else the scan's, else the player's.
export function timelineSeconds(
  result: ScanReport | null,
  progress: ScanProgress | null,
  playerDuration: number | null,
): number {
  return result?.durationSeconds ?? progress?.durationSeconds ?? playerDuration ?? 0;
}

export interface ScanMeter {
  // How far the scan has come along its base, in percent.
  percent: number;
  // The phase meter's value; null leaves the meter indeterminate.
  value: number | null;
  // The meter value rounded down with "%", or null.
  text: string | null;
}

export function scanMeter(progress: ScanProgress | null, duration: number | null): ScanMeter {
  const base = progress?.durationSeconds ?? duration ?? 0;
  const percent = percentOf(progress?.scannedSeconds ?? 0, base);
  const value = progress && !progress.optimizing && !progress.retrying && base > 0 ? percent : null;
  return { percent, value, text: value === null ? null : `${Math.floor(value)}%` };
}

export interface ScanPhase {
  label: "Picture" | "Audio";
  detail: string;
  current: boolean;
  complete: boolean;
}

export function isAudioPhase(progress: ScanProgress | null): boolean {
  return progress?.audioTrack !== null && progress?.audioTrack !== undefined;
}

export function scanPhases(hasAudio: boolean, progress: ScanProgress | null, isScanning: boolean): ScanPhase[] {
  const audioPhase = isAudioPhase(progress);
  const phases: ScanPhase[] = [
    {
      label: "Picture",
      detail: "Black frames and glitches",
      current: !audioPhase,
      complete: isScanning && audioPhase,
    },
  ];
  if (hasAudio)
    phases.push({ label: "Audio", detail: "Dropouts, silence, and levels", current: audioPhase, complete: false });
  return phases;
}

export function scanAnnouncement(options: {
  stopping: boolean;
  isScanning: boolean;
  phases: ScanPhase[];
  resultShown: boolean;
  cancelled: boolean;
}): string {
  if (options.stopping) return "Stopping";
  if (options.isScanning) {
    const number =
      Math.max(
        0,
        options.phases.findIndex((phase) => phase.current),
      ) + 1;
    const phase = options.phases[number - 1];
    return `Checking ${phase.label.toLowerCase()}. Phase ${number} of ${options.phases.length}.`;
  }
  if (options.resultShown && !options.cancelled) return "Scan complete. Findings are ready.";
  return "";
}

export function isAudioFinding(finding: Finding): finding is Extract<Finding, { trackNumber: number }> {
  return "trackNumber" in finding;
}

function contains(finding: Finding, position: number): boolean {
  return finding.startSeconds <= position && position < finding.endSeconds;
}

// The finding the frame status names: the selected one, then the first that is not a
// silent channel (those span long stretches and would hide shorter findings), then any.
export function findingAtPlayhead(
  findings: readonly Finding[],
  position: number,
  selected: number | null,
): number | null {
  if (selected !== null && findings[selected] && contains(findings[selected], position)) return selected;
  let silent: number | null = null;
  for (let i = 0; i < findings.length; i += 1) {
    if (!contains(findings[i], position)) continue;
    if (findings[i].kind !== "silentChannel") return i;
    if (silent === null) silent = i;
  }
  return silent;
}

export interface MarkerPlace {
  left: number;
  width: number;
}

// A marker keeps its true width; only its start is pulled back so one at the end stays visible.
export function markerPlace(finding: Finding, total: number): MarkerPlace {
  const left = percentOf(finding.startSeconds, total);
  const right = percentOf(finding.endSeconds, total);
  return { left: Math.min(left, 99.5), width: right - left };
}

// Where selecting a finding leaves the playhead: just inside it, also for a very short one.
export function selectionSeconds(finding: Finding): number {
  return finding.startSeconds + Math.min(0.000001, (finding.endSeconds - finding.startSeconds) / 2);
}

export const playPrerollSeconds = 2;

export function playFromSeconds(finding: Finding): number {
  return Math.max(0, finding.startSeconds - playPrerollSeconds);
}

export function coverageLine(audio: AudioReport): string {
  const checked = audio.checkedTracks.length;
  const skipped = audio.skippedTracks.length;
  if (checked > 0 && skipped > 0) return `Checked ${checked} of ${checked + skipped} audio tracks.`;
  if (checked === 1) return "Checked one audio track.";
  if (checked > 0) return `Checked all ${checked} audio tracks.`;
  return skipped > 0 ? "Audio could not be checked." : "This movie has no audio tracks.";
}
