import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { Channel, errorText, invoke, isInShell, onDragDropEvent } from "../shell";
import { defaultDeliverySettings, evaluateDelivery, type DeliverySettings } from "../delivery";
import { DeliveryChecksPanel } from "../delivery/DeliveryChecksPanel";
import { buildReviewMarkdown } from "../export/buildReviewMarkdown";
import { FileDetailsPanel } from "../details/FileDetailsPanel";
import { FramePreviewPanel } from "../details/FramePreviewPanel";
import { LegalDialog } from "../legal/LegalDialog";
import { keepSubscription } from "../shared/keepSubscription";
import { TimelinePanel } from "../timeline/TimelinePanel";
import type { PlaybackOptions } from "../player/usePlayback";
import { UpdateNotice } from "../updates/UpdateNotice";
import { useUpdates } from "../updates/useUpdates";
import type { ReviewChoice, ReviewMap, ReviewValue } from "../review/findingText";
import type { PendingReview } from "../review/reviewStorage";
import { mergeStoredChoices, recordChoice, reviewWarnings } from "../review/reviewSteps";
import { useReviewUpkeep } from "../review/useReviewUpkeep";
import type { Finding, Inspection, OpenedMovie, ReviewedScan, ScanMethod, ScanProgress, ScanReport } from "../types";
import {
  bothMethods as movieHasBothMethods,
  canScan as movieCanScan,
  dropRefusalLine,
  droppedMovie,
  failureOf,
  failureSentences,
  scanFailureSentence,
  type Failure,
  type Interruption,
  type Task,
} from "./pageState";
import { FailurePanel } from "./FailurePanel";
import { framePaced } from "./framePaced";
import { ScanButton } from "./ScanButton";
import { ScanDetails } from "./ScanDetails";
import { usePaintedKey } from "./usePaintedKey";
import "./app.css";

// The scan's progress on screen at most ten times a second: smooth to the eye, and each render
// costs the web process a repaint while the scan needs the processor.
const progressEveryMs = 100;

// Panels whose properties a progress message leaves alone skip its render.
const StillDeliveryChecksPanel = memo(DeliveryChecksPanel);
const StillLegalDialog = memo(LegalDialog);
const StillFileDetailsPanel = memo(FileDetailsPanel);
const StillFramePreviewPanel = memo(FramePreviewPanel);

// The page root: owns every piece of review state and runs one task at a time.
export function App() {
  const [opened, setOpened] = useState<OpenedMovie | null>(null);
  const [deliverySettings, setDeliverySettings] = useState<DeliverySettings>(() => defaultDeliverySettings("off"));
  const [fileDetailsExpanded, setFileDetailsExpanded] = useState(true);
  const [deliveryExpanded, setDeliveryExpanded] = useState(true);
  const [task, setTask] = useState<Task | null>(null);
  const [scanMethod, setScanMethod] = useState<ScanMethod>("automatic");
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [hashPercent, setHashPercent] = useState<number | null>(null);
  const [fingerprint, setFingerprintState] = useState<string | null>(null);
  const [review, setReviewState] = useState<ReviewMap>(() => new Map<string, ReviewChoice>());
  const [dropRefused, setDropRefused] = useState(false);
  const [exportStatus, setExportStatus] = useState<string | null>(null);
  const [reviewWarning, setReviewWarning] = useState<string | null>(null);
  const [lastReport, setLastReport] = useState<ScanReport | null>(null);
  const [compatibleKey, setCompatibleKey] = useState<string | null>(null);
  const [preparedSeconds, setPreparedSeconds] = useState<number | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [interruption, setInterruption] = useState<Interruption | null>(null);
  const updates = useUpdates();

  // Outside the rendered state: set before any screen update, read by handlers of later events.
  const openingInFlight = useRef(false);
  const pendingReview = useRef<PendingReview>(new Map());
  // The review map as last set, for steps that finish after an await.
  const reviewNow = useRef<ReviewMap>(review);
  const setReview = useCallback((map: ReviewMap) => {
    reviewNow.current = map;
    setReviewState(map);
  }, []);
  const fingerprintNow = useRef<string | null>(null);
  const setFingerprint = useCallback((known: string | null) => {
    fingerprintNow.current = known;
    setFingerprintState(known);
  }, []);
  const storedReview = useReviewUpkeep({
    pending: pendingReview,
    fingerprint: fingerprintNow,
    setReview,
    setWarning: setReviewWarning,
  });

  const busy = task !== null || updates.installing;
  const inspection = opened?.inspection ?? null;
  const canScan = opened !== null && movieCanScan(opened);
  const bothMethods = opened !== null && movieHasBothMethods(opened);
  const scanning = task === "scanning";
  const delivery = useMemo(
    () =>
      inspection &&
      evaluateDelivery(
        deliverySettings,
        inspection.video,
        inspection.audio,
        scanning ? null : (lastReport?.audio.measurements ?? null),
      ),
    [deliverySettings, inspection, scanning, lastReport],
  );

  async function openMovie(droppedPath?: string) {
    if (busy || openingInFlight.current) return;
    openingInFlight.current = true;
    setDropRefused(false);
    setTask("opening");
    setFailure(null);
    try {
      const args = droppedPath === undefined ? {} : { droppedPath };
      const reply = await invoke<OpenedMovie | null>("open_movie", args);
      // At once: a render left to React's scheduler waits behind the last movie's media data,
      // which floods the web process's messages, for up to half a second.
      if (reply !== null) flushSync(() => {
        setOpened(reply);
        setFileDetailsExpanded(true);
        setDeliveryExpanded(true);
        setDeliverySettings((settings) => ({ ...settings, audioTrack: null }));
        setCompatibleKey(null);
        setPreparedSeconds(null);
        setLastReport(null);
        setExportStatus(null);
        setFingerprint(null);
        setReview(new Map());
        pendingReview.current = new Map();
        setReviewWarning(null);
        setProgress(null);
        setInterruption(null);
        setScanMethod("automatic");
        setTask(null);
      });
    } catch (error) {
      setFailure(failureOf(failureSentences.open, errorText(error)));
    } finally {
      openingInFlight.current = false;
      setTask(null);
    }
  }

  // Drop handling reads the latest openMovie; the subscription itself is renewed with `busy`.
  const openMovieNow = useRef(openMovie);
  openMovieNow.current = openMovie;

  useEffect(() => {
    if (!isInShell()) return;
    let active = true;
    const stopListening = keepSubscription(
      onDragDropEvent((event) => {
        if (!active || event.type !== "drop") return;
        if (busy || openingInFlight.current) {
          setDropRefused(true);
          return;
        }
        setDropRefused(false);
        const path = droppedMovie(event.paths);
        if (path === null) {
          setFailure(failureOf(failureSentences.drop));
          return;
        }
        void openMovieNow.current(path);
      }),
      (error) => console.error(error),
    );
    return () => {
      active = false;
      stopListening();
    };
  }, [busy]);

  // The task shows while it runs; its failure, with the host's text, replaces the last one.
  async function runTask(next: Task, failureSentence: string, work: () => Promise<void>) {
    setTask(next);
    setFailure(null);
    try {
      await work();
    } catch (error) {
      setFailure(failureOf(failureSentence, errorText(error)));
    } finally {
      setTask(null);
    }
  }

  async function previewFrames() {
    if (busy) return;
    await runTask("sampling", failureSentences.preview, async () => {
      const reply = await invoke<Inspection>("inspect_samples");
      setOpened((current) =>
        current && {
          ...current,
          inspection: { ...reply, elapsedMs: current.inspection.elapsedMs },
        },
      );
    });
  }

  // Stable, so that the frame preview section skips the page root's other renders.
  const previewFramesNow = useRef(previewFrames);
  previewFramesNow.current = previewFrames;
  const onPreview = useCallback(() => void previewFramesNow.current(), []);

  async function identify(): Promise<{ fingerprint: string | null; warning: string | null }> {
    setTask("identifying");
    setHashPercent(0);
    setReviewWarning(null);
    const channel = new Channel<number>((percent) => setHashPercent(percent));
    try {
      const reply = await invoke<string | null>("identify_movie", { progress: channel });
      if (reply === null) return { fingerprint: null, warning: reviewWarnings.sessionOnly };
      return { fingerprint: reply, warning: null };
    } catch (error) {
      return { fingerprint: null, warning: reviewWarnings.identifyFailed + errorText(error) };
    } finally {
      channel.close();
    }
  }

  async function startScan() {
    if (busy || opened === null || !canScan) return;
    const hadReport = lastReport !== null;
    const method = scanMethod;
    setTask("scanning");
    setFileDetailsExpanded(false);
    setDeliveryExpanded(false);
    setFailure(null);
    setProgress(null);
    setExportStatus(null);
    setInterruption(null);
    setHashPercent(null);
    const paced = framePaced<ScanProgress>(setProgress, { everyMs: progressEveryMs });
    const channel = new Channel<ScanProgress>(paced.push);
    const endProgress = () => {
      channel.close();
      paced.flush();
    };
    try {
      const reply = await invoke<ReviewedScan | null>("scan_movie", { method, progress: channel });
      endProgress();
      if (reply === null) {
        setInterruption("cancelled");
        return;
      }
      setLastReport(reply.report);
      setInterruption(null);
      let known = reply.fingerprint;
      let warning: string | null = null;
      if (known === null && reply.report.findings.length > 0) {
        ({ fingerprint: known, warning } = await identify());
      }
      if (known !== null) {
        const merged = mergeStoredChoices(reviewNow.current, pendingReview.current, known, undefined, storedReview.health);
        setReview(merged.review);
        warning = merged.warning ?? warning;
      }
      setFingerprint(known);
      setReviewWarning(warning);
      storedReview.nudge();
      setInterruption(null);
    } catch (error) {
      setFailure(failureOf(scanFailureSentence(bothMethods, method, hadReport), errorText(error), !opened.ffmpegAvailable));
      setInterruption(null);
    } finally {
      endProgress();
      setHashPercent(null);
      setTask(null);
    }
  }

  async function stopScan() {
    setInterruption("stopping");
    try {
      const stopping = await invoke<boolean>("cancel_scan");
      if (!stopping) setInterruption((current) => (current === "stopping" ? null : current));
    } catch (error) {
      setFailure(failureOf(failureSentences.stop, errorText(error)));
      setInterruption(null);
    }
  }

  // Stable, so that the finding groups need not re-render when the page root does.
  const onReview = useCallback(
    (finding: Finding, value: ReviewValue) => {
      const update = recordChoice(
        reviewNow.current,
        pendingReview.current,
        fingerprintNow.current,
        finding,
        value,
        undefined,
        storedReview.health,
      );
      setReview(update.review);
      if (update.warning !== undefined) setReviewWarning(update.warning);
      storedReview.nudge();
    },
    [setReview, storedReview],
  );

  async function onExport() {
    if (opened === null || lastReport === null || delivery === null || busy) return;
    setExportStatus(null);
    await runTask("exporting", failureSentences.save, async () => {
      const markdown = buildReviewMarkdown(
        {
          fileName: opened.inspection.fileName,
          duration: lastReport.durationSeconds,
          fingerprint,
          audio: lastReport.audio,
          delivery,
        },
        lastReport.findings,
        reviewNow.current,
      );
      const saved = await invoke<boolean>("save_review", { markdown });
      if (saved) setExportStatus("Markdown review saved.");
    });
  }

  async function onPrepare() {
    if (busy) return;
    setPreparedSeconds(null);
    const channel = new Channel<number>((seconds) => setPreparedSeconds(seconds));
    await runTask("preparingPlayback", failureSentences.prepare, async () => {
      try {
        const key = await invoke<string | null>("prepare_playback", { progress: channel });
        if (key !== null) setCompatibleKey(key);
      } finally {
        channel.close();
      }
    });
  }

  async function onCancelPreparation() {
    try {
      await invoke("cancel_playback_preparation");
    } catch (error) {
      setFailure(failureOf(failureSentences.cancelPreparation, errorText(error)));
    }
  }

  const video = inspection?.video ?? null;
  // WebKit takes a long while to make the player's video element (its controls, its media
  // pipeline): the panels from the timeline on follow once the movie's details are painted.
  const detailsPainted = usePaintedKey(opened?.playbackKey ?? null);
  const openIsSecondary = video !== null && canScan;
  const playbackOptions: PlaybackOptions | null = opened && {
    originalKey: opened.inspection.requiresPlaybackCopy ? null : opened.playbackKey,
    compatibleKey,
    canPrepare: opened.ffmpegAvailable && !busy,
    ffmpegAvailable: opened.ffmpegAvailable,
    preparing: task === "preparingPlayback",
    preparedSeconds,
    onPrepare: () => void onPrepare(),
    onCancelPreparation: () => void onCancelPreparation(),
  };

  return (
    <main>
      <header className="app-header">
        <h1>Movie inspector</h1>
        <button
          type="button"
          className={openIsSecondary ? "secondary" : undefined}
          disabled={busy}
          onClick={() => void openMovie()}
        >
          Open movie…
        </button>
      </header>
      <StillLegalDialog />
      {updates.open && <UpdateNotice controller={updates} inspectionBusy={task !== null} />}
      {dropRefused && <p className="muted status">{dropRefusalLine(busy)}</p>}
      {task === "opening" && <p className="muted status">Opening movie…</p>}
      {failure && <FailurePanel failure={failure} />}
      {opened !== null && inspection !== null ? (
        <div className="report" key={opened.playbackKey}>
          <StillFileDetailsPanel
            inspection={inspection}
            expanded={fileDetailsExpanded}
            onExpandedChange={setFileDetailsExpanded}
          />
          {delivery && (
            <StillDeliveryChecksPanel
              settings={deliverySettings}
              result={delivery}
              audioTracks={inspection.audio}
              expanded={deliveryExpanded}
              onExpandedChange={setDeliveryExpanded}
              onSettingsChange={setDeliverySettings}
            />
          )}
          {detailsPainted && video !== null && playbackOptions !== null && (
            <TimelinePanel
              key={inspection.fileName}
              duration={inspection.durationSeconds}
              audio={inspection.audio}
              progress={progress}
              result={scanning ? null : lastReport}
              isScanning={scanning}
              hashPercent={hashPercent}
              exportStatus={exportStatus}
              review={review}
              reviewWarning={reviewWarning}
              onReview={onReview}
              onExport={() => void onExport()}
              onSkipIdentification={() => void stopScan()}
              exporting={task === "exporting"}
              busy={busy}
              interruption={interruption}
              playbackOptions={playbackOptions}
              actions={
                <ScanButton
                  task={task}
                  busy={busy}
                  canScan={canScan}
                  interruption={interruption}
                  onScan={() => void startScan()}
                  onStop={() => void stopScan()}
                />
              }
            >
              <ScanDetails
                opened={opened}
                scanMethod={scanMethod}
                onScanMethodChange={setScanMethod}
                busy={busy}
                scanning={scanning}
                progress={progress}
                lastReport={lastReport}
              />
            </TimelinePanel>
          )}
          {detailsPainted && video?.corvex === true && (
            <StillFramePreviewPanel
              video={video}
              audio={inspection.audio}
              busy={busy}
              sampling={task === "sampling"}
              onPreview={onPreview}
            />
          )}
        </div>
      ) : (
        !busy &&
        !failure && (
          <section className="panel empty-state">
            <p>Drop a MOV, MP4, or M4V here, or choose Open movie.</p>
          </section>
        )
      )}
    </main>
  );
}
