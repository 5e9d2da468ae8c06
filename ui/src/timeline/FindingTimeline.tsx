import { useSyncExternalStore } from "react";
import { isAudioFinding } from "../review/findingKey";
import { audioFindingLocation, findingLabel } from "../review/findingText";
import { formatElapsed } from "../review/formatElapsed";
import type { Finding } from "../types";
import type { PlayheadStore } from "./playheadStore";
import { markerPlace } from "./timelineModel";

function LanePlayhead({ store }: { store: PlayheadStore }) {
  const percent = useSyncExternalStore(store.subscribe, store.get);
  return <div className="movie-playhead" style={{ left: `${percent}%` }} />;
}

export function markerName(finding: Finding): string {
  const place = isAudioFinding(finding) ? ` · ${audioFindingLocation(finding)}` : "";
  return `${findingLabel(finding)}${place} at ${formatElapsed(finding.startSeconds)}`;
}

interface FindingTimelineProps {
  label: "Video findings timeline" | "Audio findings timeline";
  lanes: readonly (readonly number[])[];
  findings: readonly Finding[];
  total: number;
  selected: number | null;
  onSelect(index: number, finding: Finding): void;
  playhead: PlayheadStore;
}

// One track per lane, each with the playhead and its findings' markers.
export function FindingTimeline({ label, lanes, findings, total, selected, onSelect, playhead }: FindingTimelineProps) {
  return (
    <div className="finding-timelines" role="group" aria-label={label}>
      {lanes.map((lane, laneIndex) => (
        <div className="timeline-track" key={laneIndex}>
          <LanePlayhead store={playhead} />
          {lane.map((index) => {
            const finding = findings[index];
            const place = markerPlace(finding, total);
            const name = markerName(finding);
            const kind = "atBoundary" in finding && finding.atBoundary ? "boundary" : finding.kind;
            return (
              <button
                key={index}
                type="button"
                className={`timeline-marker ${kind}`}
                style={{ left: `${place.left}%`, width: `${place.width}%` }}
                aria-label={name}
                title={name}
                aria-pressed={index === selected}
                onClick={() => onSelect(index, finding)}
              />
            );
          })}
        </div>
      ))}
    </div>
  );
}
