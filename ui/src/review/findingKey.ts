import type { AudioFinding, Finding } from "../types";

export function isAudioFinding(finding: Finding): finding is AudioFinding {
  return "trackNumber" in finding;
}

// Whole microseconds, halves toward +∞ (Math.round), written without exponent or "-0".
function micros(seconds: number): string {
  const value = Math.round(seconds * 1_000_000);
  if (!Number.isFinite(value)) return String(value);
  if (value === 0) return "0";
  // Below 10^21 a whole number is written without exponent; keys for thousands of findings
  // are made at once when a report arrives.
  return Math.abs(value) < 1e21 ? String(value) : BigInt(value).toString();
}

// Stays the same for the same finding across scans and runs, so stored choices find it again.
export function findingKey(finding: Finding): string {
  if (isAudioFinding(finding)) {
    return [
      finding.kind,
      finding.trackNumber,
      finding.channels.join(","),
      micros(finding.startSeconds),
      micros(finding.endSeconds),
    ].join("/");
  }
  return [
    finding.kind,
    finding.firstFrame,
    finding.frameCount,
    micros(finding.startSeconds),
    micros(finding.endSeconds),
  ].join("/");
}
