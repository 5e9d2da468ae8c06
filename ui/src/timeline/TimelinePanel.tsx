import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { ReviewExport, type ReviewExportProps } from "../export/ReviewExport";
import { MoviePlayer } from "../player/MoviePlayer";
import { percentOf } from "../player/percentOf";
import { usePlayback, type PlaybackOptions } from "../player/usePlayback";
import { nextFrameButOne } from "../review/nextFrameButOne";
import { isAudioFinding } from "../review/findingKey";
import { audioFindingLocation, findingLabel, type ReviewMap, type ReviewValue } from "../review/findingText";
import { FindingGroups, splitFindings } from "../review/FindingGroups";
import { formatElapsed } from "../review/formatElapsed";
import type { AudioTrack, Finding, ScanProgress, ScanReport } from "../types";
import { AudioCoverage } from "./AudioCoverage";
import { FindingTimeline } from "./FindingTimeline";
import { packAudioLanes, type AudioEntry } from "./packAudioLanes";
import { createPlayheadStore } from "./playheadStore";
import { ScanPhases } from "./ScanPhases";
import {
  findingAtPlayhead,
  isAudioPhase,
  playFromSeconds,
  scanAnnouncement,
  scanMeter,
  scanPhases,
  selectionSeconds,
  timelineSeconds,
} from "./timelineModel";
import { progressLine, resultSummary } from "./timelineText";
import "./timeline.css";

// The scan while it runs, and the identification that may follow it.
export interface ScanState {
  progress: ScanProgress | null;
  isScanning: boolean;
  interruption: "stopping" | "cancelled" | null;
  // Percent of the movie read for its fingerprint; null when none is being made.
  hashPercent: number | null;
  onSkipIdentification(): void;
}

// The report shown and the user's choices on it. onReview should stay the same function: the
// finding groups skip the panel's renders only while it does.
export interface FindingsState {
  result: ScanReport | null;
  review: ReviewMap;
  reviewWarning: string | null;
  onReview(finding: Finding, value: ReviewValue): void;
}

export interface TimelinePanelProps {
  duration: number | null;
  audio: AudioTrack[];
  player: PlaybackOptions;
  scan: ScanState;
  findings: FindingsState;
  reviewExport: ReviewExportProps;
  actions?: ReactNode;
  children?: ReactNode;
}

// The playhead moves on every frame; the groups re-render only when their own inputs change.
const StillFindingGroups = memo(FindingGroups);

export function TimelinePanel(props: TimelinePanelProps) {
  const { duration, audio, player: playbackOptions } = props;
  const { progress, isScanning, interruption, hashPercent, onSkipIdentification } = props.scan;
  const { result, review, reviewWarning, onReview } = props.findings;
  const playback = usePlayback(playbackOptions, duration);
  const { position, seek, playFrom } = playback;

  // The selection belongs to the report shown; another report starts without one.
  const pendingChoice = useRef<(() => void) | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [shown, setShown] = useState({ result, serial: 0 });
  if (shown.result !== result) {
    setShown({ result, serial: shown.serial + 1 });
    setSelected(null);
  }
  // A choice still waiting belongs to the report it was made on (and to this panel).
  useEffect(
    () => () => {
      pendingChoice.current?.();
      pendingChoice.current = null;
    },
    [result],
  );

  // The pressed row answers in the frame after the press, on its own; the selected box, the
  // markers and the player follow a frame later. Together they change so many places of the
  // window that WebKit repaints most of it, which without compositing takes several frames.
  const onSelect = useCallback(
    (index: number, finding: Finding) => {
      pendingChoice.current?.();
      pendingChoice.current = nextFrameButOne(() => {
        pendingChoice.current = null;
        // Drawn in this frame, not after it.
        flushSync(() => setSelected(index));
        seek(selectionSeconds(finding), true);
      });
    },
    [seek],
  );
  const onPlay = useCallback((finding: Finding) => playFrom(playFromSeconds(finding)), [playFrom]);

  const total = timelineSeconds(result, progress, playback.duration);
  const meter = scanMeter(progress, duration);
  const audioPhase = isAudioPhase(progress);
  const phases = useMemo(
    () => scanPhases(audio.length > 0, progress, isScanning),
    [audio.length, progress, isScanning],
  );
  const stopping = interruption === "stopping";
  const cancelled = interruption === "cancelled";
  const playhead = percentOf(position, total);
  const [playheadStore] = useState(createPlayheadStore);
  useLayoutEffect(() => playheadStore.set(playhead), [playheadStore, playhead]);
  const scrubMax = total > 0 ? total : 1;

  const findings = result?.findings;
  // Apart from the selection, so that a choice leaves the markers' lanes as they are.
  const lanes = useMemo(() => {
    if (!findings) return null;
    const split = splitFindings(findings);
    return { video: [split.video.map((e) => e.index)], audio: packAudioLanes(split.audio as AudioEntry[], total) };
  }, [findings, total]);
  const timelines = useMemo(() => {
    if (!findings || !lanes) return null;
    const props = { findings, total, selected, onSelect, playhead: playheadStore };
    return {
      video: <FindingTimeline label="Video findings timeline" lanes={lanes.video} {...props} />,
      audio: <FindingTimeline label="Audio findings timeline" lanes={lanes.audio} {...props} />,
    };
  }, [findings, lanes, total, selected, onSelect, playheadStore]);
  const coverage = useMemo(
    () => result && <AudioCoverage audio={result.audio} ffmpegAvailable={playbackOptions.ffmpegAvailable} />,
    [result, playbackOptions.ffmpegAvailable],
  );
  const summary = useMemo(() => result && resultSummary(result, review), [result, review]);

  return (
    <section className="panel timeline-panel" aria-labelledby="timeline-heading">
      <div className="panel-header">
        <h2 id="timeline-heading">{result ? "Scan results" : "Picture and sound"}</h2>
        {props.actions}
      </div>
      {(!result || isScanning) && (
        <ScanPhases phases={phases} isScanning={isScanning} audioPhase={audioPhase} meterValue={meter.value} />
      )}
      <p className="scan-announcement" role="status">
        {scanAnnouncement({ stopping, isScanning, phases, resultShown: result !== null, cancelled })}
      </p>
      {isScanning && <p className="muted scan-progress-text">{progressLine(progress, audio, meter, stopping)}</p>}
      <MoviePlayer playback={playback} options={playbackOptions} />
      <div className="movie-timeline">
        <div className="scan-time-labels">
          <span>{formatElapsed(position)}</span>
          <span>{total > 0 ? formatElapsed(total) : "—"}</span>
        </div>
        <div className="timeline-track" role="group" aria-label="Movie timeline">
          {(isScanning || cancelled) && (
            <div className="timeline-progress" style={{ width: `${audioPhase ? 100 : meter.percent}%` }} />
          )}
          <input
            type="range"
            className="movie-scrubber"
            aria-label="Scrub movie"
            aria-valuetext={formatElapsed(position)}
            min={0}
            max={scrubMax}
            step={0.001}
            value={Math.min(position, scrubMax)}
            disabled={total <= 0 || playback.failed}
            onChange={(event) => seek(Number(event.currentTarget.value))}
          />
          <div className="movie-playhead" style={{ left: `${playhead}%` }} />
        </div>
      </div>
      {cancelled && (
        <p role="status">{result ? "Scan cancelled. Showing the previous findings." : "Scan cancelled."}</p>
      )}
      {result && (
        <div className="scan-results">
          <div className="scan-result-summary">
            <p className="muted">{summary}</p>
            {playback.hasPicture && <FrameStatus findings={result.findings} position={position} selected={selected} />}
          </div>
          {reviewWarning && (
            <p className="muted" role="status">
              {reviewWarning}
            </p>
          )}
          <StillFindingGroups
            key={shown.serial}
            findings={result.findings}
            audio={result.audio}
            audioTrackCount={audio.length}
            selected={selected}
            review={review}
            onSelect={onSelect}
            onReview={onReview}
            onPlay={onPlay}
            canPlay={!playback.failed}
            videoTimeline={timelines?.video}
            audioTimeline={timelines?.audio}
            audioChildren={coverage}
          />
          {hashPercent !== null && (
            <div className="review-background">
              <span>{`Remembering review choices · ${stopping ? "Skipping…" : `${Math.floor(hashPercent)}%`}`}</span>
              <button
                type="button"
                className="secondary"
                aria-disabled={stopping || undefined}
                onClick={() => {
                  if (!stopping) onSkipIdentification();
                }}
              >
                Skip remembering choices
              </button>
            </div>
          )}
          <ReviewExport {...props.reviewExport} />
        </div>
      )}
      {props.children}
    </section>
  );
}

function FrameStatus({
  findings,
  position,
  selected,
}: {
  findings: readonly Finding[];
  position: number;
  selected: number | null;
}) {
  const index = findingAtPlayhead(findings, position, selected);
  const finding = index === null ? null : findings[index];
  let text = "No finding at playhead";
  if (finding)
    text = isAudioFinding(finding)
      ? `${findingLabel(finding)} · ${audioFindingLocation(finding)}`
      : findingLabel(finding);
  return (
    <p className="frame-status" data-frame-status={finding ? "finding" : "clear"}>
      {text}
    </p>
  );
}
