import { defaultDeliverySettings, type DeliverySettings } from "../delivery/defaultDeliverySettings";
import type { ReviewChoice, ReviewMap } from "../review/findingText";
import type { PreviewAction } from "../details/previewFrames";
import type { ExportAction } from "../export/exportReview";
import type { PlaybackCopyAction } from "../player/preparePlayback";
import type { ReviewAction } from "../review/useReviewChoices";
import type { OpenedMovie, ScanMethod, ScanProgress, ScanReport } from "../types";
import { failureOf, failureSentences, type Failure, type Interruption, type Task } from "./pageState";
import type { TaskAction } from "./runTask";

// Everything the page root shows; nothing of it outlives the window.
export interface PageState {
  opened: OpenedMovie | null;
  deliverySettings: DeliverySettings;
  fileDetailsExpanded: boolean;
  deliveryExpanded: boolean;
  task: Task | null;
  scanMethod: ScanMethod;
  progress: ScanProgress | null;
  hashPercent: number | null;
  fingerprint: string | null;
  review: ReviewMap;
  dropRefused: boolean;
  exportStatus: string | null;
  reviewWarning: string | null;
  lastReport: ScanReport | null;
  compatibleKey: string | null;
  preparedSeconds: number | null;
  failure: Failure | null;
  interruption: Interruption | null;
}

export function initialPageState(): PageState {
  return {
    opened: null,
    deliverySettings: defaultDeliverySettings("off"),
    fileDetailsExpanded: true,
    deliveryExpanded: true,
    task: null,
    scanMethod: "automatic",
    progress: null,
    hashPercent: null,
    fingerprint: null,
    review: new Map<string, ReviewChoice>(),
    dropRefused: false,
    exportStatus: null,
    reviewWarning: null,
    lastReport: null,
    compatibleKey: null,
    preparedSeconds: null,
    failure: null,
    interruption: null,
  };
}

// The steps of the task flows, in the order a user meets them; each feature's flow names its own.
export type PageAction =
  | { type: "openingStarted" }
  | { type: "opened"; movie: OpenedMovie }
  | { type: "dropRefused" }
  | { type: "dropNotAMovie" }
  | TaskAction
  | PreviewAction
  | { type: "scanStarted" }
  | { type: "scanProgressed"; progress: ScanProgress }
  | { type: "scanReplied"; report: ScanReport | null }
  | ReviewAction
  | { type: "scanFailed"; failure: Failure }
  | { type: "scanEnded" }
  | { type: "stopRequested" }
  | { type: "stopFoundNothing" }
  | { type: "stopFailed"; detail: string }
  | ExportAction
  | PlaybackCopyAction
  | { type: "scanMethodChosen"; method: ScanMethod }
  | { type: "deliverySettingsChanged"; settings: DeliverySettings }
  | { type: "fileDetailsExpanded"; expanded: boolean }
  | { type: "deliveryExpanded"; expanded: boolean };

export function pageReducer(state: PageState, action: PageAction): PageState {
  switch (action.type) {
    case "openingStarted":
      return { ...state, dropRefused: false, task: "opening", failure: null };
    case "opened":
      // Everything of the last movie goes; what the user chose for deliveries stays, but its track.
      return {
        ...state,
        opened: action.movie,
        fileDetailsExpanded: true,
        deliveryExpanded: true,
        deliverySettings: { ...state.deliverySettings, audioTrack: null },
        compatibleKey: null,
        preparedSeconds: null,
        lastReport: null,
        exportStatus: null,
        fingerprint: null,
        review: new Map(),
        reviewWarning: null,
        progress: null,
        interruption: null,
        scanMethod: "automatic",
        task: null,
      };
    case "dropRefused":
      return { ...state, dropRefused: true };
    case "dropNotAMovie":
      return { ...state, dropRefused: false, failure: failureOf(failureSentences.drop) };
    case "taskStarted":
      return {
        ...state,
        task: action.task,
        failure: null,
        exportStatus: action.task === "exporting" ? null : state.exportStatus,
        preparedSeconds: action.task === "preparingPlayback" ? null : state.preparedSeconds,
      };
    case "samplesInspected": {
      const current = state.opened;
      if (current === null) return state;
      // The opening's time stays: it says how long the movie took to open.
      const inspection = { ...action.inspection, elapsedMs: current.inspection.elapsedMs };
      return { ...state, opened: { ...current, inspection } };
    }
    case "scanStarted":
      return {
        ...state,
        task: "scanning",
        fileDetailsExpanded: false,
        deliveryExpanded: false,
        failure: null,
        progress: null,
        exportStatus: null,
        interruption: null,
        hashPercent: null,
      };
    case "scanProgressed":
      return { ...state, progress: action.progress };
    case "scanReplied":
      // A cancelled scan keeps the report shown before it.
      if (action.report === null) return { ...state, interruption: "cancelled" };
      return { ...state, lastReport: action.report, interruption: null };
    case "identificationStarted":
      return { ...state, task: "identifying", hashPercent: 0, reviewWarning: null };
    case "identificationProgressed":
      return { ...state, hashPercent: action.percent };
    case "choicesRemembered":
      return {
        ...state,
        fingerprint: action.fingerprint,
        review: action.review ?? state.review,
        reviewWarning: action.warning,
        interruption: null,
      };
    case "scanFailed":
      return { ...state, failure: action.failure, interruption: null };
    case "scanEnded":
      return { ...state, hashPercent: null, task: null };
    case "stopRequested":
      return { ...state, interruption: "stopping" };
    case "stopFoundNothing":
      return state.interruption === "stopping" ? { ...state, interruption: null } : state;
    case "stopFailed":
      return { ...state, failure: failureOf(failureSentences.stop, action.detail), interruption: null };
    case "reviewChanged":
      return {
        ...state,
        review: action.review,
        reviewWarning: action.warning === undefined ? state.reviewWarning : action.warning,
      };
    case "reviewWarned":
      return { ...state, reviewWarning: action.warning };
    case "reviewSaved":
      return { ...state, exportStatus: "Markdown review saved." };
    case "playbackCopyProgressed":
      return { ...state, preparedSeconds: action.seconds };
    case "playbackPrepared":
      return { ...state, compatibleKey: action.key };
    case "failed":
      return { ...state, failure: action.failure };
    case "taskEnded":
      // Every task ends so, also one whose reply already ended it: no second render of the page.
      return state.task === null ? state : { ...state, task: null };
    case "scanMethodChosen":
      return { ...state, scanMethod: action.method };
    case "deliverySettingsChanged":
      return { ...state, deliverySettings: action.settings };
    case "fileDetailsExpanded":
      return { ...state, fileDetailsExpanded: action.expanded };
    case "deliveryExpanded":
      return { ...state, deliveryExpanded: action.expanded };
  }
}
