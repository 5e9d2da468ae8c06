import type { AudioTrack } from "../types";
import type { AudioLayoutKey } from "./requirements";

type Verdict = "matches" | "differs" | "unknown";

// The layout a channel count can carry, and the layout names that confirm it.
const byChannelCount = new Map<number, { option: AudioLayoutKey; names: readonly string[] }>([
  [2, { option: "stereo", names: ["stereo", "loro", "ltrt"] }],
  [6, { option: "surround", names: ["5.1"] }],
  [8, { option: "surround71", names: ["7.1"] }],
]);

export function compareAudioLayout(track: Pick<AudioTrack, "channels" | "layout">, expected: AudioLayoutKey): Verdict {
  if (track.channels === null) return "unknown";
  const accepted: readonly AudioLayoutKey[] = expected === "stereoOrSurround" ? ["stereo", "surround"] : [expected];
  const row = byChannelCount.get(track.channels);
  if (!row || !accepted.includes(row.option)) return "differs";
  if (track.layout === null) return "unknown";
  return row.names.includes(track.layout) ? "matches" : "differs";
}
