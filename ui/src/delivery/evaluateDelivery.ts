import type { AudioTrack, Measurement, VideoTrack } from "../types";
import { compareAudioLayout } from "./compareAudioLayout";
import type { DeliverySettings } from "./defaultDeliverySettings";
import { describeAudioTrackLayout } from "./describeAudioTrackLayout";
import { describePictureValue, pictureValueText } from "./describePictureValue";
import { formatFrameSize } from "./formatFrameSize";
import { loudnessRows } from "./loudnessRows";
import { parsePositiveInteger } from "./parseNumbers";
import { pictureMetadataFields } from "./pictureMetadataFields";
import {
  audioLayoutLabels,
  codecRequirements,
  frameSizePresets,
  labelOf,
  type DeliveryRow,
  type LoudnessKey,
  type PresetKey,
} from "./requirements";

export type { DeliveryRow, DeliveryStatus } from "./requirements";

export interface DeliveryResult {
  preset: PresetKey;
  loudness: LoudnessKey;
  rows: DeliveryRow[];
}

const UNAVAILABLE = "Unavailable";
const festivalRates = [24000 / 1001, 24, 25];
const RATE_TOLERANCE = 0.005;

function codecText(video: VideoTrack | null): string {
  return video?.profile ?? video?.fourcc ?? UNAVAILABLE;
}

function frameSizeRow(settings: DeliverySettings, video: VideoTrack | null): DeliveryRow {
  const actual = video && video.width && video.height ? formatFrameSize(video.width, video.height) : null;
  let expected: string | null;
  if (settings.size === "custom") {
    const width = parsePositiveInteger(settings.width);
    const height = parsePositiveInteger(settings.height);
    expected = width !== null && height !== null ? formatFrameSize(width, height) : null;
  } else {
    const preset = frameSizePresets.find((entry) => entry.key === settings.size)!;
    expected = formatFrameSize(preset.width, preset.height);
  }
  return {
    label: settings.preset === "dcp" ? "Source frame size" : "Frame size",
    actual: actual ?? UNAVAILABLE,
    expected: expected ?? "Enter width and height",
    status: actual === null || expected === null ? "unknown" : actual === expected ? "matches" : "differs",
  };
}

function frameRateRow(video: VideoTrack | null): DeliveryRow {
  const rate = video?.averageFps;
  const usable = rate !== null && rate !== undefined && Number.isFinite(rate) && rate !== 0;
  return {
    label: "Frame rate",
    actual: usable ? `${rate.toFixed(3)} fps` : UNAVAILABLE,
    expected: "23.976, 24 or 25 fps",
    status: !usable
      ? "unknown"
      : festivalRates.some((target) => Math.abs(rate - target) <= RATE_TOLERANCE)
        ? "matches"
        : "differs",
  };
}

function pictureRows(settings: DeliverySettings, video: VideoTrack | null): DeliveryRow[] {
  const rows: DeliveryRow[] = [];
  for (const field of pictureMetadataFields) {
    const required = field.values.find((entry) => entry.value === settings.picture[field.key]);
    if (!required) continue;
    const fileText = pictureValueText(field.key, video?.picture);
    rows.push({
      label: field.label,
      actual: describePictureValue(field.key, video?.picture) ?? UNAVAILABLE,
      expected: required.label,
      status: fileText === null ? "unknown" : fileText === required.value ? "matches" : "differs",
    });
  }
  return rows;
}

// Pure: the page shows these rows and the Markdown export writes the same ones.
export function evaluateDelivery(
  settings: DeliverySettings,
  video: VideoTrack | null,
  audio: readonly AudioTrack[],
  measurements: readonly Measurement[] | null,
): DeliveryResult {
  const track =
    audio.length === 1 ? audio[0] : (audio.find((entry) => entry.trackNumber === settings.audioTrack) ?? null);
  const fallback = audio.length > 0 ? "Select the delivery track" : "No audio tracks";
  const withPreset = settings.preset !== "off";
  const rows: DeliveryRow[] = [];

  if (settings.preset === "dcp") {
    rows.push({
      label: "DCP picture format",
      actual: codecText(video),
      expected: "JPEG 2000 in MXF",
      status: "reference",
    });
  }
  if (withPreset && settings.codec !== "any") {
    const codec = codecRequirements.find((entry) => entry.key === settings.codec)!;
    const fourcc = video?.fourcc ?? null;
    rows.push({
      label: "Picture codec",
      actual: codecText(video),
      expected: codec.label,
      status: fourcc === null ? "unknown" : codec.fourccs.includes(fourcc) ? "matches" : "differs",
    });
  }
  if (withPreset && settings.size !== "any") rows.push(frameSizeRow(settings, video));
  if (settings.preset === "festival") rows.push(frameRateRow(video));
  if (withPreset) rows.push(...pictureRows(settings, video));
  if (withPreset && settings.audioLayout !== "any") {
    rows.push({
      label: track ? `Audio layout · Track ${track.trackNumber}` : "Audio layout",
      actual: track ? describeAudioTrackLayout(track) : fallback,
      expected: labelOf(audioLayoutLabels, settings.audioLayout),
      status: track ? compareAudioLayout(track, settings.audioLayout) : audio.length > 0 ? "unknown" : "differs",
    });
  }
  if (settings.loudness !== "off") rows.push(...loudnessRows(settings, track, measurements, fallback));

  return { preset: settings.preset, loudness: settings.loudness, rows };
}
