import type { IntegratedLoudness } from "../types";

export function formatIntegratedLoudness(integrated: IntegratedLoudness, decimals = 1): string {
  switch (integrated.status) {
    case "measured":
      return `${integrated.lufs.toFixed(decimals)} LUFS`;
    case "belowGate":
      return "Below the loudness gate";
    case "tooShort":
      return "Less than 400 ms of audio";
    case "unknownLayout":
      return "Unknown channel layout";
    case "clipped":
      return "Reaches full scale. Install FFmpeg to measure.";
    case "unavailable":
      return "Unavailable";
  }
}
