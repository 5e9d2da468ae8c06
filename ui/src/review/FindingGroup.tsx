import { useId, useLayoutEffect, useState, type ReactNode } from "react";
import type { Finding } from "../types";
import { findingKey, isAudioFinding } from "./findingKey";
import { audioFindingLocation, findingLabel, reviewChoices, type ReviewMap, type ReviewValue } from "./findingText";
import type { FindingEntry } from "./findingEntry";
import { FindingList } from "./FindingList";
import { formatElapsed } from "./formatElapsed";
import { createSelectionStore } from "./selectionStore";
import "./findings.css";

// The selection and review state every group shares, passed through unchanged.
export interface FindingReviewProps {
  selected: number | null;
  review: ReviewMap;
  onSelect(index: number, finding: Finding): void;
  onReview(finding: Finding, value: ReviewValue): void;
  onPlay(finding: Finding): void;
  canPlay: boolean;
}

export interface FindingGroupProps extends FindingReviewProps {
  kind: "video" | "audio";
  entries: readonly FindingEntry[];
  initiallyOpen: boolean;
  emptyLabel?: string;
  timeline?: ReactNode;
  children?: ReactNode;
}

function placeText(finding: Finding): string {
  if (isAudioFinding(finding)) return audioFindingLocation(finding);
  const extra = finding.frameCount > 1 ? ` (+${finding.frameCount - 1})` : "";
  return `Frame ${finding.firstFrame.toLocaleString()}${extra}`;
}

function SelectedFinding({
  kind,
  finding,
  review,
  onReview,
  onPlay,
  canPlay,
}: Pick<FindingGroupProps, "kind" | "review" | "onReview" | "onPlay" | "canPlay"> & { finding: Finding }) {
  const current = review.get(findingKey(finding)) ?? "";
  return (
    <div className="selected-finding">
      <p role="status">
        <strong>{findingLabel(finding)}</strong>
        {` · ${formatElapsed(finding.startSeconds)} – ${formatElapsed(finding.endSeconds)} · ${placeText(finding)}`}
      </p>
      <div className="finding-review-actions">
        <fieldset className="finding-review">
          <legend>Review status</legend>
          <div className="finding-choices">
            {reviewChoices.map((choice) => (
              <label key={choice.value} className="finding-choice" data-decision={choice.value || "unreviewed"}>
                <input
                  type="radio"
                  name={`${kind}-finding-status`}
                  value={choice.value}
                  checked={current === choice.value}
                  onChange={() => onReview(finding, choice.value)}
                />
                <span>{choice.label}</span>
              </label>
            ))}
          </div>
        </fieldset>
        <button
          type="button"
          className="secondary"
          disabled={!canPlay}
          title={kind === "audio" ? "Plays the movie’s audio mix" : undefined}
          onClick={() => onPlay(finding)}
        >
          Play from before finding
        </button>
      </div>
    </div>
  );
}

// One collapsible group of findings; its open state is its own once shown.
export function FindingGroup(props: FindingGroupProps) {
  const { kind, entries, selected, review, onSelect } = props;
  const [open, setOpen] = useState(props.initiallyOpen);
  const bodyId = useId();
  const label = kind === "video" ? "Video findings" : "Audio findings";
  const chosen = entries.find((entry) => entry.index === selected);
  const [selection] = useState(() => createSelectionStore(selected));
  useLayoutEffect(() => selection.set(selected), [selection, selected]);

  return (
    // A button rather than <details>: a press inside an open <details> restyles all it holds,
    // 100–230 ms with thousands of rows, where the same press in a plain box costs 10–20 ms.
    <div className="finding-group" data-open={open ? "" : undefined}>
      <button
        type="button"
        className="finding-group-summary"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={() => setOpen((was) => !was)}
      >
        <span className="finding-group-label">{label}</span>
        <span className="finding-group-count">
          {entries.length > 0 ? entries.length : (props.emptyLabel ?? "No findings")}
        </span>
      </button>
      <div id={bodyId} className="finding-group-body">
        {props.timeline}
        {chosen && (
          <SelectedFinding
            kind={kind}
            finding={chosen.finding}
            review={review}
            onReview={props.onReview}
            onPlay={props.onPlay}
            canPlay={props.canPlay}
          />
        )}
        {entries.length > 0 && (
          <FindingList label={label} entries={entries} review={review} selection={selection} onSelect={onSelect} />
        )}
        {props.children}
      </div>
    </div>
  );
}
