import type { DeliveryResult } from "../delivery/evaluateDelivery";
import { formatIntegratedLoudness } from "../delivery/formatIntegratedLoudness";
import { formatTruePeak } from "../delivery/formatTruePeak";
import { deliveryStatusLabels, labelOf, loudnessTargetLabels, presetLabels } from "../delivery/requirements";
import { findingKey, isAudioFinding } from "../review/findingKey";
import {
  audioFindingLocation,
  audioTrackLabel,
  findingLabel,
  reviewLabel,
  type ReviewMap,
} from "../review/findingText";
import { formatElapsed } from "../review/formatElapsed";
import type { AudioReport, Finding } from "../types";

export interface ReviewMovie {
  fileName: string;
  duration: number;
  fingerprint: string | null;
  audio: AudioReport;
  delivery: DeliveryResult;
}

const EMDASH = "—";

// Line breaks become blanks; every Markdown-active character gets a backslash.
export function escapeMarkdown(text: string): string {
  return text.replace(/[\r\n]/g, " ").replace(/[\\`*_{}[\]()#+.!|<>~]/g, "\\$&");
}

function row(cells: readonly string[]): string {
  return `| ${cells.join(" | ")} |`;
}

function findingRow(finding: Finding, review: ReviewMap): string {
  const audio = isAudioFinding(finding);
  return row([
    reviewLabel(review.get(findingKey(finding))),
    findingLabel(finding),
    formatElapsed(finding.startSeconds),
    formatElapsed(finding.endSeconds),
    audio ? EMDASH : String(finding.firstFrame),
    audio ? EMDASH : String(finding.frameCount),
    audio ? audioFindingLocation(finding) : EMDASH,
  ]);
}

// The whole review file; the host writes it unchanged.
export function buildReviewMarkdown(movie: ReviewMovie, findings: readonly Finding[], review: ReviewMap): string {
  const { audio, delivery, fingerprint } = movie;
  const lines: string[] = ["# Moravel QC review", ""];
  lines.push(`**Movie** ${escapeMarkdown(movie.fileName)}  `);
  lines.push(`**Duration** ${formatElapsed(movie.duration)}${fingerprint !== null ? "  " : ""}`);
  if (fingerprint !== null) lines.push(`**Export ID** \`${fingerprint.slice(0, 12)}\` (SHA-256 prefix)`);
  lines.push("");

  if (audio.checkedTracks.length > 0) {
    lines.push(`**Audio checked** Tracks ${audio.checkedTracks.join(", ")}`, "");
  } else if (audio.skippedTracks.length === 0) {
    lines.push("**Audio** No audio tracks in this movie.", "");
  }
  for (const skipped of audio.skippedTracks) {
    const why = skipped.reason === "requiresFfmpeg" ? "Requires FFmpeg." : "Could not decode the track.";
    lines.push(`**${audioTrackLabel(skipped.trackNumber)} not checked** ${why}  `);
  }
  if (audio.skippedTracks.length > 0) lines.push("");

  if (audio.measurements.length > 0) {
    lines.push(
      "## Audio measurements",
      "",
      row(["Track", "Integrated loudness", "True peak"]),
      row(["---", "---", "---"]),
    );
    for (const m of audio.measurements) {
      lines.push(
        row([
          audioTrackLabel(m.trackNumber),
          formatIntegratedLoudness(m.integratedLoudness, 1),
          formatTruePeak(m.truePeakDbtp, 1),
        ]),
      );
    }
    lines.push("");
  }

  if (delivery.rows.length > 0) {
    lines.push("## Delivery checks", "");
    if (delivery.preset !== "off") lines.push(`**Delivery preset** ${labelOf(presetLabels, delivery.preset)}  `);
    if (delivery.loudness !== "off")
      lines.push(`**Loudness target** ${labelOf(loudnessTargetLabels, delivery.loudness)}  `);
    lines.push("");
    if (delivery.preset === "dcp") {
      lines.push("Source movie check before DCP mastering. The DCP picture track uses JPEG 2000 in MXF.", "");
    }
    lines.push(row(["Check", "In this file", "Expected", "Result"]), row(["---", "---", "---", "---"]));
    for (const r of delivery.rows) {
      lines.push(
        row([
          escapeMarkdown(r.label),
          escapeMarkdown(r.actual),
          escapeMarkdown(r.expected),
          deliveryStatusLabels[r.status],
        ]),
      );
    }
    lines.push("");
  }

  lines.push(
    "## Scan findings",
    "",
    "Times are elapsed from the start of the exported movie. End times mark the first instant after the finding.",
    "",
  );
  if (findings.length === 0) {
    lines.push("No picture or audio findings in the completed scans.");
  } else {
    lines.push(
      row(["Status", "Finding", "Start (elapsed)", "End (elapsed)", "First frame", "Frames", "Audio channel(s)"]),
      row(["---", "---", "---", "---", "---:", "---:", "---"]),
    );
    for (const finding of findings) lines.push(findingRow(finding, review));
  }
  return `${lines.join("\n")}\n`;
}
