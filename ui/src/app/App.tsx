import { memo, useCallback, useEffect, useMemo, useRef } from "react";
import { flushSync } from "react-dom";
import { Channel, errorText, isInShell, onDragDropEvent } from "../shell";
import * as host from "../hostCommands";
import type { DeliverySettings } from "../delivery/defaultDeliverySettings";
import { evaluateDelivery } from "../delivery/evaluateDelivery";
import { DeliveryChecksPanel } from "../delivery/DeliveryChecksPanel";
import { buildReviewMarkdown } from "../export/buildReviewMarkdown";
import { FileDetailsPanel } from "../details/FileDetailsPanel";
import { FramePreviewPanel } from "../details/FramePreviewPanel";
import { LegalDialog } from "../legal/LegalDialog";
import { keepSubscription } from "../shared/keepSubscription";
import { useScrolledIntoView } from "../shared/useScrolledIntoView";
import { TimelinePanel } from "../timeline/TimelinePanel";
import type { PlaybackOptions } from "../player/usePlayback";
import { UpdateNotice } from "../updates/UpdateNotice";
import { useUpdates } from "../updates/useUpdates";
import type { ReviewMap, ReviewValue } from "../review/findingText";
import type { PendingReview } from "../review/reviewStorage";
import { mergeStoredChoices, recordChoice, reviewWarnings } from "../review/reviewSteps";
import { useReviewUpkeep } from "../review/useReviewUpkeep";
import type { Finding, ScanMethod, ScanProgress } from "../types";
import {
  bothMethods as movieHasBothMethods,
  canScan as movieCanScan,
  dropRefusalLine,
  droppedMovie,
  failureOf,
  failureSentences,
  scanFailureSentence,
} from "./pageState";
import { usePageStore } from "./pageStore";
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

// The page root: owns every piece of review state and runs one task at a time. The state and
// its steps are pageReducer's; the handlers here talk to the host and report each step.
export function App() {
  const [state, store] = usePageStore();
  const { dispatch } = store;
  const { opened, task, lastReport, fingerprint, review, interruption, progress } = state;
  const updates = useUpdates();

  // Outside the rendered state: set before any screen update, read by handlers of later events.
  const openingInFlight = useRef(false);
  const pendingReview = useRef<PendingReview>(new Map());
  const reviewUpkeep = useMemo(
    () => ({
      pending: pendingReview,
      fingerprint: {
        get current() {
          return store.get().fingerprint;
        },
      },
      setReview: (map: ReviewMap) => dispatch({ type: "reviewChanged", review: map }),
      setWarning: (warning: string | null) => dispatch({ type: "reviewWarned", warning }),
    }),
    [store, dispatch],
  );
  const storedReview = useReviewUpkeep(reviewUpkeep);

  // Stable, so that the panels that take them skip the page root's other renders.
  const panelChanges = useMemo(
    () => ({
      fileDetailsExpanded: (expanded: boolean) => dispatch({ type: "fileDetailsExpanded", expanded }),
      deliveryExpanded: (expanded: boolean) => dispatch({ type: "deliveryExpanded", expanded }),
      deliverySettings: (settings: DeliverySettings) => dispatch({ type: "deliverySettingsChanged", settings }),
      scanMethod: (method: ScanMethod) => dispatch({ type: "scanMethodChosen", method }),
    }),
    [dispatch],
  );

  const busy = task !== null || updates.installing;
  const inspection = opened?.inspection ?? null;
  const canScan = opened !== null && movieCanScan(opened);
  const bothMethods = opened !== null && movieHasBothMethods(opened);
  const scanning = task === "scanning";
  const delivery = useMemo(
    () =>
      inspection &&
      evaluateDelivery(
        state.deliverySettings,
        inspection.video,
        inspection.audio,
        scanning ? null : (lastReport?.audio.measurements ?? null),
      ),
    [state.deliverySettings, inspection, scanning, lastReport],
  );

  // Renewed with `busy`, like the drop subscription that calls it.
  const openMovie = useCallback(
    async (droppedPath?: string) => {
      if (busy || openingInFlight.current) return;
      openingInFlight.current = true;
      dispatch({ type: "openingStarted" });
      try {
        const reply = await host.openMovie(droppedPath);
        // At once: a render left to React's scheduler waits behind the last movie's media data,
        // which floods the web process's messages, for up to half a second.
        if (reply !== null)
          flushSync(() => {
            pendingReview.current = new Map();
            dispatch({ type: "opened", movie: reply });
          });
      } catch (error) {
        dispatch({ type: "failed", failure: failureOf(failureSentences.open, errorText(error)) });
      } finally {
        openingInFlight.current = false;
        dispatch({ type: "taskEnded" });
      }
    },
    [busy, dispatch],
  );

  useEffect(() => {
    if (!isInShell()) return;
    let active = true;
    const stopListening = keepSubscription(
      onDragDropEvent((event) => {
        if (!active || event.type !== "drop") return;
        if (busy || openingInFlight.current) {
          dispatch({ type: "dropRefused" });
          return;
        }
        const path = droppedMovie(event.paths);
        if (path === null) {
          dispatch({ type: "dropNotAMovie" });
          return;
        }
        void openMovie(path);
      }),
      (error) => console.error(error),
    );
    return () => {
      active = false;
      stopListening();
    };
  }, [busy, dispatch, openMovie]);

  // The task shows while it runs; its failure, with the host's text, replaces the last one.
  const runTask = useCallback(
    async (
      next: "sampling" | "exporting" | "preparingPlayback",
      failureSentence: string,
      work: () => Promise<void>,
    ) => {
      dispatch({ type: "taskStarted", task: next });
      try {
        await work();
      } catch (error) {
        dispatch({ type: "failed", failure: failureOf(failureSentence, errorText(error)) });
      } finally {
        dispatch({ type: "taskEnded" });
      }
    },
    [dispatch],
  );

  // Stable between tasks, so that the frame preview section skips the page root's other renders.
  const onPreview = useCallback(() => {
    if (busy) return;
    void runTask("sampling", failureSentences.preview, async () => {
      dispatch({ type: "samplesInspected", inspection: await host.inspectSamples() });
    });
  }, [busy, runTask, dispatch]);

  async function identify(): Promise<{ fingerprint: string | null; warning: string | null }> {
    dispatch({ type: "identificationStarted" });
    const channel = new Channel<number>((percent) => dispatch({ type: "identificationProgressed", percent }));
    try {
      const reply = await host.identifyMovie(channel);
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
    const method = state.scanMethod;
    dispatch({ type: "scanStarted" });
    const paced = framePaced<ScanProgress>((message) => dispatch({ type: "scanProgressed", progress: message }), {
      everyMs: progressEveryMs,
    });
    const channel = new Channel<ScanProgress>(paced.push);
    const endProgress = () => {
      channel.close();
      paced.flush();
    };
    try {
      const reply = await host.scanMovie(method, channel);
      endProgress();
      dispatch({ type: "scanReplied", report: reply && reply.report });
      if (reply === null) return;
      let known = reply.fingerprint;
      let warning: string | null = null;
      let remembered: ReviewMap | null = null;
      if (known === null && reply.report.findings.length > 0) {
        ({ fingerprint: known, warning } = await identify());
      }
      if (known !== null) {
        // Read now: choices made while the scan or the identification ran count.
        const merged = mergeStoredChoices(
          store.get().review,
          pendingReview.current,
          known,
          undefined,
          storedReview.health,
        );
        remembered = merged.review;
        warning = merged.warning ?? warning;
      }
      dispatch({ type: "choicesRemembered", fingerprint: known, review: remembered, warning });
      storedReview.nudge();
    } catch (error) {
      const sentence = scanFailureSentence(bothMethods, method, hadReport);
      dispatch({ type: "scanFailed", failure: failureOf(sentence, errorText(error), !opened.ffmpegAvailable) });
    } finally {
      endProgress();
      dispatch({ type: "scanEnded" });
    }
  }

  async function stopScan() {
    dispatch({ type: "stopRequested" });
    try {
      if (!(await host.cancelScan())) dispatch({ type: "stopFoundNothing" });
    } catch (error) {
      dispatch({ type: "stopFailed", detail: errorText(error) });
    }
  }

  // Stable, so that the finding groups need not re-render when the page root does.
  const onReview = useCallback(
    (finding: Finding, value: ReviewValue) => {
      const now = store.get();
      const update = recordChoice(
        now.review,
        pendingReview.current,
        now.fingerprint,
        finding,
        value,
        undefined,
        storedReview.health,
      );
      dispatch({ type: "reviewChanged", review: update.review, warning: update.warning });
      storedReview.nudge();
    },
    [store, dispatch, storedReview],
  );

  async function onExport() {
    if (opened === null || lastReport === null || delivery === null || busy) return;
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
        store.get().review,
      );
      if (await host.saveReview(markdown)) dispatch({ type: "reviewSaved" });
    });
  }

  async function onPrepare() {
    if (busy) return;
    const channel = new Channel<number>((seconds) => dispatch({ type: "playbackCopyProgressed", seconds }));
    await runTask("preparingPlayback", failureSentences.prepare, async () => {
      try {
        const key = await host.preparePlayback(channel);
        if (key !== null) dispatch({ type: "playbackPrepared", key });
      } finally {
        channel.close();
      }
    });
  }

  async function onCancelPreparation() {
    try {
      await host.cancelPlaybackPreparation();
    } catch (error) {
      dispatch({ type: "failed", failure: failureOf(failureSentences.cancelPreparation, errorText(error)) });
    }
  }

  // The window takes a drop wherever the page is scrolled.
  const dropRefusal = useScrolledIntoView<HTMLParagraphElement>(state.dropRefused);

  const video = inspection?.video ?? null;
  // WebKit takes a long while to make the player's video element (its controls, its media
  // pipeline): the panels from the timeline on follow once the movie's details are painted.
  const detailsPainted = usePaintedKey(opened?.playbackKey ?? null);
  const openIsSecondary = video !== null && canScan;
  const playbackOptions: PlaybackOptions | null = opened && {
    originalKey: opened.inspection.requiresPlaybackCopy ? null : opened.playbackKey,
    compatibleKey: state.compatibleKey,
    canPrepare: opened.ffmpegAvailable && !busy,
    ffmpegAvailable: opened.ffmpegAvailable,
    preparing: task === "preparingPlayback",
    preparedSeconds: state.preparedSeconds,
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
      {state.dropRefused && (
        <p className="muted status" ref={dropRefusal}>
          {dropRefusalLine(busy)}
        </p>
      )}
      {task === "opening" && <p className="muted status">Opening movie…</p>}
      {state.failure && <FailurePanel failure={state.failure} />}
      {opened !== null && inspection !== null ? (
        <div className="report" key={opened.playbackKey}>
          <StillFileDetailsPanel
            inspection={inspection}
            expanded={state.fileDetailsExpanded}
            onExpandedChange={panelChanges.fileDetailsExpanded}
          />
          {delivery && (
            <StillDeliveryChecksPanel
              settings={state.deliverySettings}
              result={delivery}
              audioTracks={inspection.audio}
              expanded={state.deliveryExpanded}
              onExpandedChange={panelChanges.deliveryExpanded}
              onSettingsChange={panelChanges.deliverySettings}
            />
          )}
          {detailsPainted && video !== null && playbackOptions !== null && (
            <TimelinePanel
              key={inspection.fileName}
              duration={inspection.durationSeconds}
              audio={inspection.audio}
              player={playbackOptions}
              scan={{
                progress,
                isScanning: scanning,
                interruption,
                hashPercent: state.hashPercent,
                onSkipIdentification: () => void stopScan(),
              }}
              findings={{ result: scanning ? null : lastReport, review, reviewWarning: state.reviewWarning, onReview }}
              reviewExport={{
                busy,
                exporting: task === "exporting",
                exportStatus: state.exportStatus,
                onExport: () => void onExport(),
              }}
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
                scanMethod={state.scanMethod}
                onScanMethodChange={panelChanges.scanMethod}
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
        !state.failure && (
          <section className="panel empty-state">
            <p>Drop a MOV, MP4, or M4V here, or choose Open movie.</p>
          </section>
        )
      )}
    </main>
  );
}
