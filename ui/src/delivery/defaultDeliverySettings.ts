import type { PictureKey } from "./pictureMetadataFields";
import {
  ebuR128,
  presetLabels,
  type AudioLayoutKey,
  type CodecKey,
  type LoudnessKey,
  type PresetKey,
  type SizeKey,
} from "./requirements";

export interface DeliverySettings {
  preset: PresetKey;
  codec: CodecKey;
  size: SizeKey;
  width: string;
  height: string;
  // A required value's text form; absent or "" means any.
  picture: Partial<Record<PictureKey, string>>;
  audioLayout: AudioLayoutKey;
  audioTrack: number | null;
  loudness: LoudnessKey;
  targetLufs: string;
  toleranceLu: string;
  peakLimitDbtp: string;
}

export type PresetDefaults = Pick<
  DeliverySettings,
  "preset" | "codec" | "size" | "width" | "height" | "audioLayout" | "picture"
>;

// What a change of preset replaces; the delivery track and the loudness fields stay.
export function presetDefaults(preset: PresetKey): PresetDefaults {
  const entry = presetLabels.find((candidate) => candidate.key === preset) ?? presetLabels[0];
  return {
    preset,
    codec: entry.codec,
    size: entry.size,
    width: "",
    height: "",
    audioLayout: entry.audioLayout,
    picture: {},
  };
}

export function defaultDeliverySettings(preset: PresetKey): DeliverySettings {
  return {
    ...presetDefaults(preset),
    audioTrack: null,
    loudness: "off",
    targetLufs: String(ebuR128.targetLufs),
    toleranceLu: String(ebuR128.toleranceLu),
    peakLimitDbtp: String(ebuR128.peakLimitDbtp),
  };
}
