import type { PictureMetadata } from "../types";

export type PictureKey = keyof PictureMetadata;

export interface PictureFieldValue {
  // The value's text form: the decimal number, "progressive"/"interlaced", "false"/"true".
  value: string;
  label: string;
}

export interface PictureField {
  key: PictureKey;
  label: string;
  values: readonly PictureFieldValue[];
}

const codes = (entries: [number, string][]) => entries.map(([code, label]) => ({ value: String(code), label }));

// Colour codes are ITU-T H.273 code points.
export const pictureMetadataFields: readonly PictureField[] = [
  {
    key: "bitDepth",
    label: "Luma bit depth",
    values: codes([
      [8, "8-bit"],
      [10, "10-bit"],
      [12, "12-bit"],
      [16, "16-bit"],
    ]),
  },
  {
    key: "scanType",
    label: "Scan type",
    values: [
      { value: "progressive", label: "Progressive" },
      { value: "interlaced", label: "Interlaced" },
    ],
  },
  {
    key: "colorPrimaries",
    label: "Color primaries",
    values: codes([
      [1, "Rec. 709"],
      [5, "BT.601 (625-line)"],
      [6, "SMPTE 170M"],
      [9, "Rec. 2020"],
      [11, "DCI-P3"],
      [12, "P3-D65"],
    ]),
  },
  {
    key: "colorTransfer",
    label: "Transfer characteristic",
    values: codes([
      [1, "Rec. 709"],
      [6, "SMPTE 170M"],
      [8, "Linear"],
      [13, "sRGB"],
      [14, "Rec. 2020 (10-bit)"],
      [15, "Rec. 2020 (12-bit)"],
      [16, "PQ (ST 2084)"],
      [18, "HLG"],
    ]),
  },
  {
    key: "colorMatrix",
    label: "Color matrix",
    values: codes([
      [0, "Identity (RGB)"],
      [1, "Rec. 709"],
      [5, "BT.601 (625-line)"],
      [6, "SMPTE 170M"],
      [9, "Rec. 2020 (non-constant luminance)"],
      [10, "Rec. 2020 (constant luminance)"],
    ]),
  },
  {
    key: "fullRange",
    label: "Signal range",
    values: [
      { value: "false", label: "Limited" },
      { value: "true", label: "Full" },
    ],
  },
];

export function pictureField(key: PictureKey): PictureField {
  return pictureMetadataFields.find((field) => field.key === key)!;
}
