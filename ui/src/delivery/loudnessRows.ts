import type { AudioTrack, Measurement } from "../types";
import type { DeliverySettings } from "./defaultDeliverySettings";
import { formatIntegratedLoudness } from "./formatIntegratedLoudness";
import { formatTruePeak } from "./formatTruePeak";
import { formatShortest, parseNumber } from "./parseNumbers";
import { ebuR128, type DeliveryRow } from "./requirements";

function loudnessTarget(settings: DeliverySettings) {
  if (settings.loudness === "ebu") {
    return { target: ebuR128.targetLufs, tolerance: ebuR128.toleranceLu, limit: ebuR128.peakLimitDbtp };
  }
  return {
    target: parseNumber(settings.targetLufs),
    tolerance: parseNumber(settings.toleranceLu),
    limit: parseNumber(settings.peakLimitDbtp),
  };
}

export function loudnessRows(
  settings: DeliverySettings,
  track: AudioTrack | null,
  measurements: readonly Measurement[] | null,
  fallback: string,
): [DeliveryRow, DeliveryRow] {
  const { target, tolerance, limit } = loudnessTarget(settings);
  const usable = target !== null && tolerance !== null && tolerance >= 0;

  const measurement =
    track && measurements ? measurements.find((entry) => entry.trackNumber === track.trackNumber) : undefined;
  const measured = measurement?.integratedLoudness.status === "measured" ? measurement.integratedLoudness.lufs : null;
  const truePeak = measurement?.truePeakDbtp ?? null;

  const suffix = track ? ` · Track ${track.trackNumber}` : "";
  const missing = track ? (measurements ? "Measurement unavailable" : "Scan movie to measure") : fallback;

  const integrated: DeliveryRow = {
    label: `Integrated loudness${suffix}`,
    actual: measurement ? formatIntegratedLoudness(measurement.integratedLoudness, 2) : missing,
    expected: usable
      ? `${formatShortest(target)} LUFS ± ${formatShortest(tolerance)} LU`
      : "Enter a target and a nonnegative tolerance",
    status:
      measured === null || !usable
        ? "unknown"
        : target - tolerance <= measured && measured <= target + tolerance
          ? "matches"
          : "differs",
  };

  const peak: DeliveryRow = {
    label: `True peak${suffix}`,
    actual: truePeak !== null ? formatTruePeak(truePeak, 2) : missing,
    expected: limit !== null ? `≤ ${formatShortest(limit)} dBTP` : "Enter a true peak limit",
    status: truePeak === null || limit === null ? "unknown" : truePeak <= limit ? "matches" : "differs",
  };

  return [integrated, peak];
}
