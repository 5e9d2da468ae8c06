import { useState, type ReactNode } from "react";
import { ReviewExport } from "../export/ReviewExport";
import { FindingGroups } from "../review/FindingGroups";
import type { ReviewMap, ReviewValue } from "../review/findingText";
import { formatElapsed } from "../review/formatElapsed";
import type { AudioTrack, Finding, ScanProgress, ScanReport } from "../types";
import type { Interruption } from "./pageState";

// Holds the timeline panel's place until the player's TimelinePanel is on main: the same
// properties, and only what the page's own flows need to be seen and used.
export interface TimelineStandInProps {
  duration: number | null;
  audio: AudioTrack[];
  progress: ScanProgress | null;
  result: ScanReport | null;
  isScanning: boolean;
  hashPercent: number | null;
  exportStatus: string | null;
  review: ReviewMap;
  reviewWarning: string | null;
  onReview(finding: Finding, value: ReviewValue): void;
  onExport(): void;
  onSkipIdentification(): void;
  exporting: boolean;
  busy: boolean;
  interruption: Interruption | null;
  actions: ReactNode;
  children?: ReactNode;
}

export function TimelineStandIn(props: TimelineStandInProps) {
  const { progress, result, interruption } = props;
  const [selected, setSelected] = useState<number | null>(null);
  const stopping = interruption === "stopping";
  return (
    <section className="panel timeline-panel" aria-labelledby="timeline-heading">
      <div className="panel-header">
        <h2 id="timeline-heading">{result ? "Scan results" : "Picture and sound"}</h2>
        {props.actions}
      </div>
      {props.isScanning && (
        <p className="muted scan-progress-text">
          {stopping
            ? "Stopping…"
            : progress
              ? `${formatElapsed(progress.scannedSeconds)} · ${progress.frames.toLocaleString()} frames`
              : "Preparing scan…"}
        </p>
      )}
      {interruption === "cancelled" && (
        <p role="status">{result ? "Scan cancelled. Showing the previous findings." : "Scan cancelled."}</p>
      )}
      {result && (
        <div className="scan-results">
          {props.reviewWarning && (
            <p className="muted" role="status">
              {props.reviewWarning}
            </p>
          )}
          <FindingGroups
            key={result.elapsedMs}
            findings={result.findings}
            audio={result.audio}
            audioTrackCount={props.audio.length}
            selected={selected}
            review={props.review}
            onSelect={(index) => setSelected(index)}
            onReview={props.onReview}
            onPlay={() => {}}
            canPlay={false}
          />
          {props.hashPercent !== null && (
            <div className="review-background">
              <span>{stopping ? "Skipping…" : `Remembering review choices · ${Math.floor(props.hashPercent)}%`}</span>
              <button
                type="button"
                className="secondary"
                aria-disabled={stopping || undefined}
                onClick={() => {
                  if (!stopping) props.onSkipIdentification();
                }}
              >
                Skip remembering choices
              </button>
            </div>
          )}
          <ReviewExport
            busy={props.busy}
            exporting={props.exporting}
            exportStatus={props.exportStatus}
            onExport={props.onExport}
          />
        </div>
      )}
      {props.children}
    </section>
  );
}
