import type { Finding } from "../types";
import { findingKey } from "./findingKey";
import type { ReviewChoice, ReviewMap, ReviewValue } from "./findingText";
import { applyReviewChanges, syncStoredReview, type PendingReview, type StorageOptions } from "./reviewStorage";

export const reviewWarnings = {
  sessionOnly: "Review choices apply to this session only.",
  identifyFailed: "Review choices couldn’t be saved for this export. ",
  readOrSave: "Review choices could not be read or saved on this device.",
  save: "Review choices could not be saved on this device.",
} as const;

export interface ReviewUpdate {
  review: Map<string, ReviewChoice>;
  // null clears the warning; undefined leaves it as it is.
  warning: string | null | undefined;
}

// A choice shows at once; with a fingerprint it is also stored, together with earlier pending ones.
export function recordChoice(
  review: ReviewMap,
  pending: PendingReview,
  fingerprint: string | null,
  finding: Finding,
  value: ReviewValue,
  options: StorageOptions = {},
): ReviewUpdate {
  const key = findingKey(finding);
  pending.set(key, value);
  const shown = applyReviewChanges(review, [[key, value]]);
  if (fingerprint === null) return { review: shown, warning: undefined };
  const synced = syncStoredReview(fingerprint, pending, options);
  if (!synced.ok) return { review: shown, warning: reviewWarnings.save };
  return { review: synced.review, warning: null };
}

// After a scan whose fingerprint is known: remembered choices and pending ones apply to the report.
export function mergeStoredChoices(
  review: ReviewMap,
  pending: PendingReview,
  fingerprint: string,
  options: StorageOptions = {},
): ReviewUpdate {
  const synced = syncStoredReview(fingerprint, pending, options);
  if (!synced.ok) return { review: new Map(review), warning: reviewWarnings.readOrSave };
  return { review: synced.review, warning: null };
}
