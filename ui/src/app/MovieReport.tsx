import { memo } from "react";
import type { DeliverySettings } from "../delivery/defaultDeliverySettings";
import { DeliveryChecksPanel } from "../delivery/DeliveryChecksPanel";
import type { DeliveryResult } from "../delivery/evaluateDelivery";
import { FileDetailsPanel } from "../details/FileDetailsPanel";
import { FramePreviewPanel } from "../details/FramePreviewPanel";
import type { PlaybackOptions } from "../player/usePlayback";
import type { ReviewValue } from "../review/findingText";
import { TimelinePanel } from "../timeline/TimelinePanel";
import type { Finding, OpenedMovie, ScanMethod } from "../types";
import type { PageState } from "./pageReducer";
import { canScan as movieCanScan } from "./pageState";
import { ScanButton } from "./ScanButton";
import { ScanDetails } from "./ScanDetails";

// Panels whose properties a progress message leaves alone skip its render.
const StillDeliveryChecksPanel = memo(DeliveryChecksPanel);
const StillFileDetailsPanel = memo(FileDetailsPanel);
const StillFramePreviewPanel = memo(FramePreviewPanel);

export interface PanelChanges {
  fileDetailsExpanded(expanded: boolean): void;
  deliveryExpanded(expanded: boolean): void;
  deliverySettings(settings: DeliverySettings): void;
  scanMethod(method: ScanMethod): void;
}

// What the user starts from the report; onPreview and onReview stay the same between tasks.
export interface ReportFlows {
  onPreview(): void;
  onScan(): void;
  onStop(): void;
  onExport(): void;
  onReview(finding: Finding, value: ReviewValue): void;
}

interface MovieReportProps {
  state: PageState;
  opened: OpenedMovie;
  busy: boolean;
  delivery: DeliveryResult | null;
  // WebKit takes a long while to make the player's video element (its controls, its media
  // pipeline): the panels from the timeline on follow once the movie's details are painted.
  detailsPainted: boolean;
  panelChanges: PanelChanges;
  player: PlaybackOptions | null;
  flows: ReportFlows;
}

// The open movie's panels, from its details to the frame preview.
export function MovieReport({
  state,
  opened,
  busy,
  delivery,
  detailsPainted,
  panelChanges,
  player,
  flows,
}: MovieReportProps) {
  const { task, lastReport, review, interruption, progress } = state;
  const { inspection } = opened;
  const video = inspection.video;
  const canScan = movieCanScan(opened);
  const scanning = task === "scanning";
  return (
    <div className="report">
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
      {detailsPainted && video !== null && player !== null && (
        <TimelinePanel
          key={inspection.fileName}
          duration={inspection.durationSeconds}
          audio={inspection.audio}
          player={player}
          scan={{
            progress,
            isScanning: scanning,
            interruption,
            hashPercent: state.hashPercent,
            onSkipIdentification: flows.onStop,
          }}
          findings={{
            result: scanning ? null : lastReport,
            review,
            reviewWarning: state.reviewWarning,
            onReview: flows.onReview,
          }}
          reviewExport={{
            busy,
            exporting: task === "exporting",
            exportStatus: state.exportStatus,
            onExport: flows.onExport,
          }}
          actions={
            <ScanButton
              task={task}
              busy={busy}
              canScan={canScan}
              interruption={interruption}
              onScan={flows.onScan}
              onStop={flows.onStop}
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
          onPreview={flows.onPreview}
        />
      )}
    </div>
  );
}
