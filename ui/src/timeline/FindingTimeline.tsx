import { memo, useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { isAudioFinding } from "../review/findingKey";
import { audioFindingLocation, findingLabel } from "../review/findingText";
import { formatElapsed } from "../review/formatElapsed";
import { createSelectionStore, useIsSelected, type SelectionStore } from "../review/selectionStore";
import type { Finding } from "../types";
import type { PlayheadStore } from "./playheadStore";
import { markerPlace } from "./timelineModel";

// Thousands of markers would hold up the report's first paint: up to a batch comes with the
// report; a longer list waits until after it, then comes a batch per animation frame, so that
// the finding rows show first.
export const markersPerFrame = 200;

function LanePlayhead({ store }: { store: PlayheadStore }) {
  const percent = useSyncExternalStore(store.subscribe, store.get);
  return <div className="movie-playhead" style={{ left: `${percent}%` }} />;
}

export function markerName(finding: Finding): string {
  const place = isAudioFinding(finding) ? ` · ${audioFindingLocation(finding)}` : "";
  return `${findingLabel(finding)}${place} at ${formatElapsed(finding.startSeconds)}`;
}

interface MarkerProps {
  index: number;
  finding: Finding;
  total: number;
  selection: SelectionStore;
  onSelect(index: number, finding: Finding): void;
}

// A new selection wakes only the two markers whose pressed state changes.
const Marker = memo(function Marker({ index, finding, total, selection, onSelect }: MarkerProps) {
  const pressed = useIsSelected(selection, index);
  const place = markerPlace(finding, total);
  const name = markerName(finding);
  const kind = "atBoundary" in finding && finding.atBoundary ? "boundary" : finding.kind;
  return (
    <button
      type="button"
      className={`timeline-marker ${kind}`}
      style={{ left: `${place.left}%`, width: `${place.width}%` }}
      aria-label={name}
      title={name}
      aria-pressed={pressed}
      onClick={() => onSelect(index, finding)}
    />
  );
});

interface FindingTimelineProps {
  label: "Video findings timeline" | "Audio findings timeline";
  lanes: readonly (readonly number[])[];
  findings: readonly Finding[];
  total: number;
  selected: number | null;
  onSelect(index: number, finding: Finding): void;
  playhead: PlayheadStore;
}

interface LanesProps {
  lanes: readonly (readonly number[])[];
  shown: number;
  findings: readonly Finding[];
  total: number;
  selection: SelectionStore;
  onSelect(index: number, finding: Finding): void;
  playhead: PlayheadStore;
}

// Memoised: a selection changes none of its props.
const Lanes = memo(function Lanes({ lanes, shown, findings, total, selection, onSelect, playhead }: LanesProps) {
  let budget = shown;
  return lanes.map((lane, laneIndex) => {
    const visible = lane.slice(0, Math.max(0, budget));
    budget -= visible.length;
    return (
      <div className="timeline-track" key={laneIndex}>
        <LanePlayhead store={playhead} />
        {visible.map((index) => (
          <Marker
            key={index}
            index={index}
            finding={findings[index]}
            total={total}
            selection={selection}
            onSelect={onSelect}
          />
        ))}
      </div>
    );
  });
});

// One track per lane, each with the playhead and its findings' markers.
export function FindingTimeline({ label, lanes, findings, total, selected, onSelect, playhead }: FindingTimelineProps) {
  const count = lanes.reduce((sum, lane) => sum + lane.length, 0);
  const [shown, setShown] = useState(() => (count <= markersPerFrame ? count : 0));
  useEffect(() => {
    if (shown >= count) return;
    const frame = requestAnimationFrame(() => setShown((current) => current + markersPerFrame));
    return () => cancelAnimationFrame(frame);
  }, [shown, count]);
  const [selection] = useState(() => createSelectionStore(selected));
  useLayoutEffect(() => selection.set(selected), [selection, selected]);

  return (
    <div className="finding-timelines" role="group" aria-label={label}>
      <Lanes
        lanes={lanes}
        shown={shown}
        findings={findings}
        total={total}
        selection={selection}
        onSelect={onSelect}
        playhead={playhead}
      />
    </div>
  );
}
