import { percentOf } from "../player/percentOf";
import type { AudioFinding } from "../types";

export interface AudioEntry {
  index: number;
  finding: AudioFinding;
}

// A short finding still claims this much of the timeline, so its marker clears its neighbours.
export const minLaneMarkerPercent = 1.5;

// Lanes of finding indexes: each finding goes into the first lane that is free at its start.
export function packAudioLanes(entries: readonly AudioEntry[], total: number): number[][] {
  const ordered = entries
    .map((entry, order) => ({ entry, order }))
    .sort(
      (a, b) =>
        a.entry.finding.startSeconds - b.entry.finding.startSeconds ||
        b.entry.finding.endSeconds - a.entry.finding.endSeconds ||
        a.order - b.order,
    );
  const lanes: { end: number; indexes: number[] }[] = [];
  for (const { entry } of ordered) {
    const start = percentOf(entry.finding.startSeconds, total);
    const end = Math.max(percentOf(entry.finding.endSeconds, total), start + minLaneMarkerPercent);
    const lane = lanes.find((candidate) => candidate.end <= start);
    if (lane) {
      lane.end = end;
      lane.indexes.push(entry.index);
    } else {
      lanes.push({ end, indexes: [entry.index] });
    }
  }
  return lanes.map((lane) => lane.indexes);
}
