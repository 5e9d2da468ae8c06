import {
  memo,
  useCallback,
  useId,
  useLayoutEffect,
  useMemo,
  useState,
  type CSSProperties,
  type ReactNode,
} from "react";
import type { Finding } from "../types";
import { findingKey, isAudioFinding } from "./findingKey";
import {
  audioFindingLocation,
  findingLabel,
  reviewChoices,
  reviewStatusLabels,
  type ReviewChoice,
  type ReviewMap,
  type ReviewValue,
} from "./findingText";
import { formatElapsed } from "./formatElapsed";
import { createSelectionStore, useSelected, type SelectionStore } from "./selectionStore";
import "./findings.css";

export interface FindingEntry {
  index: number;
  finding: Finding;
}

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

const SCROLL_AFTER = 12;

function placeText(finding: Finding): string {
  if (isAudioFinding(finding)) return audioFindingLocation(finding);
  const extra = finding.frameCount > 1 ? ` (+${finding.frameCount - 1})` : "";
  return `Frame ${finding.firstFrame.toLocaleString()}${extra}`;
}

function lengthText(finding: Finding): string {
  if (isAudioFinding(finding)) return `${(finding.endSeconds - finding.startSeconds).toFixed(2)} s`;
  return `${finding.frameCount} ${finding.frameCount === 1 ? "frame" : "frames"}`;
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

interface FindingRowProps {
  index: number;
  finding: Finding;
  pressed: boolean;
  choice: ReviewChoice | undefined;
  onPress(index: number, finding: Finding): void;
}

// The row's text as one name. A row out of view has no layout, and WebKit names a button from
// its laid-out text, so without it screen readers would meet nameless rows.
function rowName(finding: Finding, choice: ReviewChoice | undefined): string {
  const location = isAudioFinding(finding) ? [audioFindingLocation(finding)] : [];
  const decision = choice ? [reviewStatusLabels[choice]] : [];
  return [
    findingLabel(finding),
    ...location,
    ...decision,
    formatElapsed(finding.startSeconds),
    lengthText(finding),
  ].join(" ");
}

// Memoised: a review change re-renders the rows it touches, a selection the two whose pressed
// state changes. No hooks: thousands of rows are built at once when a report arrives.
const FindingRow = memo(function FindingRow({ index, finding, pressed, choice, onPress }: FindingRowProps) {
  const label = findingLabel(finding);
  const audio = isAudioFinding(finding);
  return (
    <div className="finding-item" role="listitem">
      <button
        type="button"
        className="finding-row"
        aria-pressed={pressed}
        aria-label={rowName(finding, choice)}
        onClick={() => onPress(index, finding)}
      >
        {/* A bare label is a grid cell of its own: thousands of rows cost fewer elements. */}
        {audio || choice ? (
          <span>
            {label}
            {audio && <span className="finding-location">{audioFindingLocation(finding)}</span>}
            {choice && (
              <span className="finding-decision" data-decision={choice}>
                {reviewStatusLabels[choice]}
              </span>
            )}
          </span>
        ) : (
          label
        )}
        <time>{formatElapsed(finding.startSeconds)}</time>
        {lengthText(finding)}
      </button>
    </div>
  );
});

interface FindingListProps {
  label: string;
  entries: readonly FindingEntry[];
  review: ReviewMap;
  selection: SelectionStore;
  onSelect(index: number, finding: Finding): void;
}

// Rows in runs of this many, each run a box of its own: a selection re-renders the list, the run
// or two it touches and their rows' comparisons, not thousands of them; and the page decides for
// a run, not for every row, whether it is on screen.
const ROWS_PER_RUN = 20;

interface FindingRunProps {
  entries: readonly FindingEntry[];
  keys: readonly string[];
  start: number;
  end: number;
  review: ReviewMap;
  // The pressed finding index when it is one of this run's, else null.
  pressed: number | null;
  onPress(index: number, finding: Finding): void;
}

const FindingRun = memo(function FindingRun({ entries, keys, start, end, review, pressed, onPress }: FindingRunProps) {
  const rows = [];
  for (let position = start; position < end; position++) {
    const { index, finding } = entries[position];
    rows.push(
      <FindingRow
        key={index}
        index={index}
        finding={finding}
        pressed={pressed === index}
        choice={review.get(keys[position])}
        onPress={onPress}
      />,
    );
  }
  // The run's height before it is first laid out, worked out in the style sheet from its rows.
  const style = { "--finding-run-rows": end - start } as CSSProperties;
  return (
    // Not an item itself: the list's items are its rows.
    <li className="finding-run" role="none" style={style}>
      {rows}
    </li>
  );
});

// Memoised apart from the group: a selection changes none of its props. A pressed row shows so
// at once, in the frame of the press; the rest of the choice may come a frame later.
const FindingList = memo(function FindingList({ label, entries, review, selection, onSelect }: FindingListProps) {
  const selected = useSelected(selection);
  const onPress = useCallback(
    (index: number, finding: Finding) => {
      selection.set(index);
      onSelect(index, finding);
    },
    [selection, onSelect],
  );
  // Worked out once per report, not for every review change.
  const keys = useMemo(() => entries.map(({ finding }) => findingKey(finding)), [entries]);
  const selectedPosition = useMemo(
    () => (selected === null ? -1 : entries.findIndex((entry) => entry.index === selected)),
    [entries, selected],
  );
  const runs = [];
  for (let start = 0; start < entries.length; start += ROWS_PER_RUN) {
    const end = Math.min(entries.length, start + ROWS_PER_RUN);
    runs.push(
      <FindingRun
        key={start}
        entries={entries}
        keys={keys}
        start={start}
        end={end}
        review={review}
        pressed={selectedPosition >= start && selectedPosition < end ? selected : null}
        onPress={onPress}
      />,
    );
  }
  return (
    // An explicit list role: list-style none drops it in WebKit.
    <ol
      className="finding-list"
      aria-label={label}
      role="list"
      data-scrollable={entries.length > SCROLL_AFTER ? "" : undefined}
    >
      {runs}
    </ol>
  );
});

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
