import type { AudioFinding, Finding } from "../types";
import { isAudioFinding } from "./findingKey";

export type ReviewChoice = "needsFix" | "intended";
// "" in the radios and in pending changes: back to unreviewed.
export type ReviewValue = ReviewChoice | "";
export type ReviewMap = ReadonlyMap<string, ReviewChoice>;

export const reviewStatusLabels = {
  unreviewed: "Unreviewed",
  intended: "Intended",
  needsFix: "Needs fix",
} as const;

export const reviewChoices: readonly { value: ReviewValue; label: string }[] = [
  { value: "needsFix", label: "Needs fix" },
  { value: "", label: "Unreviewed" },
  { value: "intended", label: "Intended" },
];

export function audioTrackLabel(trackNumber: number): string {
  return `Audio track ${trackNumber}`;
}

export function audioFindingLocation(finding: AudioFinding): string {
  const noun = finding.channels.length === 1 ? "channel" : "channels";
  return `${audioTrackLabel(finding.trackNumber)}, ${noun} ${finding.channels.join(", ")}`;
}

export function findingLabel(finding: Finding): string {
  if (isAudioFinding(finding)) {
    if (finding.kind === "audioDropout") return "Possible audio dropout";
    return finding.channels.length === 1 ? "Silent channel" : "Silent channels";
  }
  if (finding.kind === "possibleGlitch") return "Possible glitch";
  return finding.atBoundary ? "Opening or closing black" : "Black picture";
}

export function reviewLabel(choice: ReviewChoice | undefined): string {
  return reviewStatusLabels[choice ?? "unreviewed"];
}
