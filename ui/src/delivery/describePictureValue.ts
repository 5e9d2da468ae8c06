import type { PictureMetadata } from "../types";
import { pictureField, type PictureKey } from "./pictureMetadataFields";

// The text form by which a stored metadata value is compared with a required one.
export function pictureValueText(key: PictureKey, picture: PictureMetadata | null | undefined): string | null {
  const value = picture?.[key];
  return value === null || value === undefined ? null : String(value);
}

export function describePictureValue(key: PictureKey, picture: PictureMetadata | null | undefined): string | null {
  const text = pictureValueText(key, picture);
  if (text === null) return null;
  const known = pictureField(key).values.find((entry) => entry.value === text);
  if (known) return known.label;
  return key === "bitDepth" ? `${text}-bit` : `Code ${text}`;
}
