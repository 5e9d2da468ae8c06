import { memo, useCallback, useMemo } from "react";
import * as host from "../hostCommands";
import type { DeliverySettings } from "../delivery/defaultDeliverySettings";
import { evaluateDelivery } from "../delivery/evaluateDelivery";
import { previewFrames } from "../details/previewFrames";
import { exportReview } from "../export/exportReview";
import { LegalDialog } from "../legal/LegalDialog";
import { useScrolledIntoView } from "../shared/useScrolledIntoView";
import { preparePlayback } from "../player/preparePlayback";
import type { PlaybackOptions } from "../player/usePlayback";
import { UpdateNotice } from "../updates/UpdateNotice";
import { useUpdates } from "../updates/useUpdates";
import { useReviewChoices } from "../review/useReviewChoices";
import type { ScanMethod } from "../types";
import { canScan as movieCanScan, dropRefusalLine, failureSentences } from "./pageState";
import { usePageStore } from "./pageStore";
import { FailurePanel } from "./FailurePanel";
import { MovieReport, type PanelChanges } from "./MovieReport";
import { reportFailure, runTask } from "./runTask";
import { startScan, stopScan } from "./scanFlow";
import { useOpening } from "./useOpening";
import { usePaintedKey } from "./usePaintedKey";
import "./app.css";

// Its properties never change: the page root's renders pass it by.
const StillLegalDialog = memo(LegalDialog);

// The page root: owns every piece of review state and runs one task at a time. The state and
// its steps are pageReducer's; each task's flow lives with its feature, and is composed here.
export function App() {
  const [state, store] = usePageStore();
  const { dispatch } = store;
  const { opened, task, lastReport, fingerprint } = state;
  const updates = useUpdates();
  const busy = task !== null || updates.installing;
  const choices = useReviewChoices(store);
  const openMovie = useOpening(store, busy, choices);

  // Stable, so that the panels that take them skip the page root's other renders.
  const panelChanges = useMemo<PanelChanges>(
    () => ({
      fileDetailsExpanded: (expanded: boolean) => dispatch({ type: "fileDetailsExpanded", expanded }),
      deliveryExpanded: (expanded: boolean) => dispatch({ type: "deliveryExpanded", expanded }),
      deliverySettings: (settings: DeliverySettings) => dispatch({ type: "deliverySettingsChanged", settings }),
      scanMethod: (method: ScanMethod) => dispatch({ type: "scanMethodChosen", method }),
    }),
    [dispatch],
  );

  const inspection = opened?.inspection ?? null;
  const canScan = opened !== null && movieCanScan(opened);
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

  // Stable between tasks, so that the frame preview section skips the page root's other renders.
  const onPreview = useCallback(() => {
    if (!busy) void runTask(dispatch, "sampling", failureSentences.preview, () => previewFrames(dispatch));
  }, [busy, dispatch]);
  const onScan = () => {
    if (!busy) void startScan(store, choices);
  };
  const onStop = () => void stopScan(dispatch);
  const onExport = () => {
    if (opened === null || lastReport === null || delivery === null || busy) return;
    const { fileName } = opened.inspection;
    void runTask(dispatch, "exporting", failureSentences.save, () =>
      exportReview({ fileName, fingerprint, report: lastReport, delivery, review: store.get().review }, dispatch),
    );
  };

  // The window takes a drop wherever the page is scrolled.
  const dropRefusal = useScrolledIntoView<HTMLParagraphElement>(state.dropRefused);

  const video = inspection?.video ?? null;
  const detailsPainted = usePaintedKey(opened?.playbackKey ?? null);
  const openIsSecondary = video !== null && canScan;
  const playbackOptions: PlaybackOptions | null = opened && {
    originalKey: opened.inspection.requiresPlaybackCopy ? null : opened.playbackKey,
    compatibleKey: state.compatibleKey,
    canPrepare: opened.ffmpegAvailable && !busy,
    ffmpegAvailable: opened.ffmpegAvailable,
    preparing: task === "preparingPlayback",
    preparedSeconds: state.preparedSeconds,
    onPrepare: () => {
      if (!busy) void runTask(dispatch, "preparingPlayback", failureSentences.prepare, () => preparePlayback(dispatch));
    },
    onCancelPreparation: () =>
      void host.cancelPlaybackPreparation().catch(reportFailure(dispatch, failureSentences.cancelPreparation)),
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
      {opened !== null ? (
        <MovieReport
          key={opened.playbackKey}
          state={state}
          opened={opened}
          busy={busy}
          delivery={delivery}
          detailsPainted={detailsPainted}
          panelChanges={panelChanges}
          player={playbackOptions}
          flows={{ onPreview, onScan, onStop, onExport, onReview: choices.choose }}
        />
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
