import type { AudioTrack } from "../types";

export function describeAudioTrackLayout(track: Pick<AudioTrack, "channels" | "layout">): string {
  const channels =
    track.channels === null
      ? "Channel count unavailable"
      : `${track.channels} ${track.channels === 1 ? "channel" : "channels"}`;
  if (track.layout === null) return channels;
  const name = track.layout === "stereo" ? "Stereo" : track.layout;
  return `${name} · ${channels}`;
}
