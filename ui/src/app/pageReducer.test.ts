import { describe, expect, it, vi } from "vitest";
import { defaultDeliverySettings } from "../delivery/defaultDeliverySettings";
import { inspection, opened, scanProgress, scanReport } from "../test/fixtures";
import { failureOf } from "./pageState";
import { initialPageState, pageReducer, type PageAction, type PageState } from "./pageReducer";
import { createPageStore } from "./pageStore";

const failure = failureOf("Couldn’t open this movie.", "a.mov — unexpected end of file");
const lastMovie = opened({ fileName: "last.mov" });
const lastReport = scanReport();
const nextReport = scanReport({ frames: 99 });

// A page in the middle of its work on a movie: every field away from its initial value.
function midReview(): PageState {
  return {
    opened: lastMovie,
    deliverySettings: { ...defaultDeliverySettings("festival"), audioTrack: 2 },
    fileDetailsExpanded: false,
    deliveryExpanded: false,
    task: null,
    scanMethod: "builtIn",
    progress: scanProgress({ frames: 40 }),
    hashPercent: 12,
    fingerprint: "f".repeat(64),
    review: new Map([["k1", "intended"]]),
    dropRefused: true,
    exportStatus: "Markdown review saved.",
    reviewWarning: "Review choices apply to this session only.",
    lastReport,
    compatibleKey: "preview-3",
    preparedSeconds: 8,
    failure,
    interruption: "cancelled",
  };
}

// Each step changes exactly the fields named; every other one keeps its value.
const steps: [string, Partial<PageState>, PageAction, Partial<PageState>][] = [
  ["opening starts", {}, { type: "openingStarted" }, { dropRefused: false, task: "opening", failure: null }],
  ["a drop while busy", { dropRefused: false, task: "scanning" }, { type: "dropRefused" }, { dropRefused: true }],
  [
    "a drop that is not one movie",
    {},
    { type: "dropNotAMovie" },
    { dropRefused: false, failure: failureOf("Drop one MOV, MP4, or M4V movie.") },
  ],
  ["frame previews start", {}, { type: "taskStarted", task: "sampling" }, { task: "sampling", failure: null }],
  [
    "export starts",
    {},
    { type: "taskStarted", task: "exporting" },
    { task: "exporting", failure: null, exportStatus: null },
  ],
  [
    "playback preparation starts",
    {},
    { type: "taskStarted", task: "preparingPlayback" },
    { task: "preparingPlayback", failure: null, preparedSeconds: null },
  ],
  [
    "a scan starts",
    {},
    { type: "scanStarted" },
    {
      task: "scanning",
      fileDetailsExpanded: false,
      deliveryExpanded: false,
      failure: null,
      progress: null,
      exportStatus: null,
      interruption: null,
      hashPercent: null,
    },
  ],
  [
    "a progress message",
    { task: "scanning" },
    { type: "scanProgressed", progress: scanProgress({ frames: 41 }) },
    { progress: scanProgress({ frames: 41 }) },
  ],
  [
    "a cancelled scan keeps the earlier report",
    { task: "scanning", interruption: "stopping" },
    { type: "scanReplied", report: null },
    { interruption: "cancelled" },
  ],
  [
    "a scan's report",
    { task: "scanning", interruption: "stopping" },
    { type: "scanReplied", report: nextReport },
    { lastReport: nextReport, interruption: null },
  ],
  [
    "identification starts",
    { task: "scanning", hashPercent: null },
    { type: "identificationStarted" },
    { task: "identifying", hashPercent: 0, reviewWarning: null },
  ],
  [
    "identification progress",
    { task: "identifying" },
    { type: "identificationProgressed", percent: 42.7 },
    { hashPercent: 42.7 },
  ],
  [
    "remembered choices replace those shown",
    { interruption: "stopping" },
    { type: "choicesRemembered", fingerprint: "a".repeat(64), review: new Map([["k2", "needsFix"]]), warning: null },
    { fingerprint: "a".repeat(64), review: new Map([["k2", "needsFix"]]), reviewWarning: null, interruption: null },
  ],
  [
    "a skipped identification keeps the choices shown",
    { interruption: "stopping" },
    {
      type: "choicesRemembered",
      fingerprint: null,
      review: null,
      warning: "Review choices apply to this session only.",
    },
    { fingerprint: null, reviewWarning: "Review choices apply to this session only.", interruption: null },
  ],
  [
    "a failed scan keeps its report",
    { task: "scanning", interruption: "stopping" },
    { type: "scanFailed", failure },
    { failure, interruption: null },
  ],
  ["a scan ends", { task: "identifying" }, { type: "scanEnded" }, { task: null, hashPercent: null }],
  [
    "a stop is asked for",
    { task: "scanning", interruption: null },
    { type: "stopRequested" },
    { interruption: "stopping" },
  ],
  ["a stop that found nothing", { interruption: "stopping" }, { type: "stopFoundNothing" }, { interruption: null }],
  [
    "a stop that found nothing after the scan was cancelled",
    { interruption: "cancelled" },
    { type: "stopFoundNothing" },
    {},
  ],
  [
    "a stop that failed",
    { interruption: "stopping" },
    { type: "stopFailed", detail: "QC session lock" },
    { failure: failureOf("Couldn’t stop the scan.", "QC session lock"), interruption: null },
  ],
  [
    "a choice that leaves the warning",
    {},
    { type: "reviewChanged", review: new Map([["k3", "intended"]]) },
    { review: new Map([["k3", "intended"]]) },
  ],
  [
    "a stored choice clears the warning",
    {},
    { type: "reviewChanged", review: new Map(), warning: null },
    { review: new Map(), reviewWarning: null },
  ],
  [
    "storage warns",
    { reviewWarning: null },
    { type: "reviewWarned", warning: "Review choices could not be saved on this device." },
    { reviewWarning: "Review choices could not be saved on this device." },
  ],
  ["a saved review", { exportStatus: null }, { type: "reviewSaved" }, { exportStatus: "Markdown review saved." }],
  ["playback copy progress", {}, { type: "playbackCopyProgressed", seconds: 12.5 }, { preparedSeconds: 12.5 }],
  ["a prepared playback copy", {}, { type: "playbackPrepared", key: "preview-4" }, { compatibleKey: "preview-4" }],
  ["a failure", { failure: null }, { type: "failed", failure }, { failure }],
  ["a task ends", { task: "exporting" }, { type: "taskEnded" }, { task: null }],
  ["a method is chosen", {}, { type: "scanMethodChosen", method: "compatibility" }, { scanMethod: "compatibility" }],
  [
    "delivery settings change",
    {},
    { type: "deliverySettingsChanged", settings: defaultDeliverySettings("off") },
    { deliverySettings: defaultDeliverySettings("off") },
  ],
  ["File details opens", {}, { type: "fileDetailsExpanded", expanded: true }, { fileDetailsExpanded: true }],
  ["Delivery checks opens", {}, { type: "deliveryExpanded", expanded: true }, { deliveryExpanded: true }],
];

describe("pageReducer", () => {
  it.each(steps)("%s", (_name, from, action, changes) => {
    const before = { ...midReview(), ...from };
    expect(pageReducer(before, action)).toEqual({ ...before, ...changes });
  });

  it("a movie opened drops everything of the last one but the delivery preset and the last failure", () => {
    const next = opened({ fileName: "next.mov" });
    const before = { ...midReview(), task: "opening" as const };
    const after = pageReducer(before, { type: "opened", movie: next });
    expect(after).toEqual({
      ...initialPageState(),
      opened: next,
      deliverySettings: { ...before.deliverySettings, audioTrack: null },
      hashPercent: before.hashPercent,
      dropRefused: before.dropRefused,
      failure: before.failure,
    });
    expect(after.review).not.toBe(before.review);
  });

  it("frame previews replace the inspection but keep the opening's time", () => {
    const before = { ...midReview(), task: "sampling" as const };
    const previews = inspection({ fileName: "last.mov", elapsedMs: 9000, durationSeconds: 61 });
    const after = pageReducer(before, { type: "samplesInspected", inspection: previews });
    expect(after.opened).toEqual({
      ...lastMovie,
      inspection: { ...previews, elapsedMs: lastMovie.inspection.elapsedMs },
    });
    expect(
      pageReducer({ ...before, opened: null }, { type: "samplesInspected", inspection: previews }).opened,
    ).toBeNull();
  });

  // The task flow as the page root runs it: the state after each step.
  it.each<[string, PageAction[], Partial<PageState>]>([
    [
      "scan, identification, remembered choices",
      [
        { type: "scanStarted" },
        { type: "scanReplied", report: nextReport },
        { type: "identificationStarted" },
        { type: "choicesRemembered", fingerprint: "b".repeat(64), review: null, warning: null },
        { type: "scanEnded" },
      ],
      { task: null, lastReport: nextReport, interruption: null, hashPercent: null, fingerprint: "b".repeat(64) },
    ],
    [
      "a scan stopped by the user",
      [
        { type: "scanStarted" },
        { type: "stopRequested" },
        { type: "scanReplied", report: null },
        { type: "scanEnded" },
      ],
      { task: null, lastReport, interruption: "cancelled" },
    ],
    [
      "an identification skipped by the user",
      [
        { type: "scanStarted" },
        { type: "scanReplied", report: nextReport },
        { type: "identificationStarted" },
        { type: "stopRequested" },
        {
          type: "choicesRemembered",
          fingerprint: null,
          review: null,
          warning: "Review choices apply to this session only.",
        },
        { type: "scanEnded" },
      ],
      {
        task: null,
        interruption: null,
        fingerprint: null,
        reviewWarning: "Review choices apply to this session only.",
      },
    ],
    [
      "a stop answered after the scan ended",
      [
        { type: "scanStarted" },
        { type: "stopRequested" },
        { type: "scanReplied", report: null },
        { type: "stopFoundNothing" },
      ],
      { interruption: "cancelled" },
    ],
    [
      "a failed opening after a refused drop",
      [{ type: "dropRefused" }, { type: "openingStarted" }, { type: "failed", failure }, { type: "taskEnded" }],
      { task: null, dropRefused: false, failure, opened: lastMovie },
    ],
  ])("%s", (_name, actions, expected) => {
    const after = actions.reduce(pageReducer, midReview());
    expect(after).toMatchObject(expected);
  });
});

describe("createPageStore", () => {
  it("a step is read back at once and told to subscribers; a step that changes nothing is not", () => {
    const store = createPageStore();
    const told = vi.fn();
    const stop = store.subscribe(told);
    store.dispatch({ type: "openingStarted" });
    expect(store.get().task).toBe("opening");
    expect(told).toHaveBeenCalledTimes(1);
    store.dispatch({ type: "stopFoundNothing" });
    expect(told).toHaveBeenCalledTimes(1);
    store.dispatch({ type: "opened", movie: opened() });
    expect(told).toHaveBeenCalledTimes(2);
    // An opening's reply already ended its task; the end that always follows tells nobody.
    store.dispatch({ type: "taskEnded" });
    expect(told).toHaveBeenCalledTimes(2);
    stop();
    store.dispatch({ type: "openingStarted" });
    store.dispatch({ type: "taskEnded" });
    expect(store.get().task).toBeNull();
    expect(told).toHaveBeenCalledTimes(2);
  });
});
