// The requirement tables behind the delivery menus; each table is in menu order.

export type PresetKey = "off" | "custom" | "festival" | "dcp";
export type CodecKey = "any" | "festival" | "prores422hq" | "prores4444" | "h264" | "hevc";
export type FrameSizeKey = "hd" | "uhd" | "flat2k" | "scope2k" | "flat4k" | "scope4k";
export type SizeKey = "any" | FrameSizeKey | "custom";
export type AudioLayoutKey = "any" | "stereo" | "surround" | "surround71" | "stereoOrSurround";
export type LoudnessKey = "off" | "ebu" | "custom";
export type DeliveryStatus = "matches" | "differs" | "unknown" | "reference";

export interface DeliveryRow {
  label: string;
  actual: string;
  expected: string;
  status: DeliveryStatus;
}

export interface PresetEntry {
  key: PresetKey;
  label: string;
  codec: CodecKey;
  size: SizeKey;
  audioLayout: AudioLayoutKey;
}

export const presetLabels: readonly PresetEntry[] = [
  { key: "off", label: "No preset", codec: "any", size: "any", audioLayout: "any" },
  { key: "custom", label: "Custom requirements", codec: "any", size: "any", audioLayout: "any" },
  { key: "festival", label: "Festival ProRes", codec: "festival", size: "any", audioLayout: "stereoOrSurround" },
  { key: "dcp", label: "Source for DCP mastering", codec: "any", size: "flat2k", audioLayout: "surround" },
];

export const codecRequirements: readonly { key: CodecKey; label: string; fourccs: readonly string[] }[] = [
  { key: "any", label: "Any codec", fourccs: [] },
  { key: "festival", label: "ProRes 422 HQ or 4444", fourccs: ["apch", "ap4h"] },
  { key: "prores422hq", label: "ProRes 422 HQ", fourccs: ["apch"] },
  { key: "prores4444", label: "ProRes 4444", fourccs: ["ap4h"] },
  { key: "h264", label: "H.264", fourccs: ["avc1", "avc3"] },
  { key: "hevc", label: "HEVC", fourccs: ["hvc1", "hev1"] },
];

export const frameSizePresets: readonly { key: FrameSizeKey; label: string; width: number; height: number }[] = [
  { key: "hd", label: "Full HD", width: 1920, height: 1080 },
  { key: "uhd", label: "UHD", width: 3840, height: 2160 },
  { key: "flat2k", label: "2K Flat", width: 1998, height: 1080 },
  { key: "scope2k", label: "2K Scope", width: 2048, height: 858 },
  { key: "flat4k", label: "4K Flat", width: 3996, height: 2160 },
  { key: "scope4k", label: "4K Scope", width: 4096, height: 1716 },
];

export const audioLayoutLabels: readonly { key: AudioLayoutKey; label: string }[] = [
  { key: "any", label: "Any audio layout" },
  { key: "stereo", label: "Stereo (2 channels)" },
  { key: "surround", label: "5.1 (6 channels)" },
  { key: "surround71", label: "7.1 (8 channels)" },
  { key: "stereoOrSurround", label: "Stereo or 5.1" },
];

export const loudnessTargetLabels: readonly { key: LoudnessKey; label: string }[] = [
  { key: "off", label: "No loudness target" },
  { key: "ebu", label: "EBU R 128" },
  { key: "custom", label: "Custom loudness target" },
];

export const ebuR128 = { targetLufs: -23, toleranceLu: 0.2, peakLimitDbtp: -1 } as const;

export type CustomLoudnessKey = "targetLufs" | "toleranceLu" | "peakLimitDbtp";

export const customLoudnessFields: readonly {
  key: CustomLoudnessKey;
  label: string;
  min: number | null;
  defaultText: string;
}[] = [
  { key: "targetLufs", label: "Integrated target (LUFS)", min: null, defaultText: "-23" },
  { key: "toleranceLu", label: "Tolerance (LU)", min: 0, defaultText: "0.2" },
  { key: "peakLimitDbtp", label: "True peak limit (dBTP)", min: null, defaultText: "-1" },
];

export const deliveryStatusLabels: Record<DeliveryStatus, string> = {
  matches: "Matches",
  differs: "Differs",
  unknown: "Couldn’t verify",
  reference: "Mastering target",
};

export function labelOf<K extends string>(table: readonly { key: K; label: string }[], key: K): string {
  return table.find((entry) => entry.key === key)?.label ?? key;
}
