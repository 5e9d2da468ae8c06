import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import type { PlaybackOptions } from "../player/usePlayback";
import type { ReviewChoice, ReviewMap } from "../review/findingText";
import { stubMedia } from "../test/fakeMedia";
import { audioFinding, audioTrack, pictureFinding, playbackOptions, scanProgress, scanReport } from "../test/fixtures";
import type { AudioTrack, Finding, ScanProgress, ScanReport } from "../types";
import { TimelinePanel, type TimelinePanelProps } from "./TimelinePanel";
import { runAnimationFrames, stubAnimationFrames } from "../test/animationFrames";
import { choose } from "../test/choose";

// The timeline tests look at a movie of 100 seconds.
const stereo = (trackNumber: number) => audioTrack({ trackNumber, codec: "aac" });
const dropout = (startSeconds: number, endSeconds: number, trackNumber = 2) =>
  audioFinding(startSeconds, endSeconds, { trackNumber, channels: [1, 2] });
const report = (findings: Finding[], extra: Partial<ScanReport> = {}) =>
  scanReport({ frames: 12345, durationSeconds: 100, elapsedMs: 8200, findings, ...extra });
const progress = (extra: Partial<ScanProgress> = {}) =>
  scanProgress({ frames: 1234, scannedSeconds: 40, durationSeconds: 100, audioTrackCount: 0, ...extra });

// The panel's properties, named flat here; the panel takes them in records.
interface PanelProps {
  duration: number | null;
  audio: AudioTrack[];
  progress: ScanProgress | null;
  result: ScanReport | null;
  isScanning: boolean;
  hashPercent: number | null;
  exportStatus: string | null;
  review: ReviewMap;
  reviewWarning: string | null;
  onReview: TimelinePanelProps["findings"]["onReview"];
  onExport(): void;
  onSkipIdentification(): void;
  exporting: boolean;
  busy: boolean;
  interruption: "stopping" | "cancelled" | null;
  playbackOptions: PlaybackOptions;
  actions?: ReactNode;
}

const props = (extra: Partial<PanelProps> = {}): TimelinePanelProps => {
  const p: PanelProps = {
    duration: 100,
    audio: [stereo(2)],
    progress: null,
    result: null,
    isScanning: false,
    hashPercent: null,
    exportStatus: null,
    review: new Map(),
    reviewWarning: null,
    onReview: vi.fn(),
    onExport: vi.fn(),
    onSkipIdentification: vi.fn(),
    exporting: false,
    busy: false,
    interruption: null,
    playbackOptions: playbackOptions(),
    ...extra,
  };
  return {
    duration: p.duration,
    audio: p.audio,
    player: p.playbackOptions,
    scan: {
      progress: p.progress,
      isScanning: p.isScanning,
      interruption: p.interruption,
      hashPercent: p.hashPercent,
      onSkipIdentification: p.onSkipIdentification,
    },
    findings: { result: p.result, review: p.review, reviewWarning: p.reviewWarning, onReview: p.onReview },
    reviewExport: { busy: p.busy, exporting: p.exporting, exportStatus: p.exportStatus, onExport: p.onExport },
    actions: p.actions,
  };
};

// Gives the rendered video element a loaded movie of the given length.
function loadMovie(duration: number) {
  const video = screen.getByLabelText("Movie playback") as HTMLVideoElement;
  const { media, play, pause } = stubMedia(video, { readyState: 4, duration });
  fireEvent.loadedMetadata(video);
  fireEvent.loadedData(video);
  return { video, media, play, pause };
}

const timeLabels = () => document.querySelector(".scan-time-labels")!.textContent;

describe("TimelinePanel before and during a scan", () => {
  it("shows both phases with empty bars and no progress line before the first scan", () => {
    render(<TimelinePanel {...props({ actions: <button type="button">Scan movie</button> })} />);
    expect(screen.getByRole("heading", { name: "Picture and sound" })).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Picture and sound" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Scan movie" })).toBeInTheDocument();
    const phases = within(screen.getByRole("list", { name: "Scan phases" })).getAllByRole("listitem");
    expect(phases.map((p) => p.textContent)).toEqual([
      "PictureBlack frames and glitches",
      "AudioDropouts, silence, and levels",
    ]);
    expect(screen.getByRole("progressbar", { name: "Picture scan progress" })).toHaveAttribute("value", "0");
    expect(document.querySelector(".scan-progress-text")).toBeNull();
    expect(document.querySelector(".timeline-progress")).toBeNull();
  });

  it.each([
    ["before the first message", null, false, "Preparing scan…"],
    ["while stopping", progress(), true, "Stopping…"],
    ["on a retry", progress({ retrying: true }), false, "Retrying with another decoder…"],
    ["while optimising", progress({ optimizing: true }), false, "Optimizing scan settings…"],
    ["in the picture phase", progress({ scannedSeconds: 40.5 }), false, "40% · 00:00:40.500 · 1,234 frames"],
    [
      "in the audio phase of three tracks",
      progress({
        audioTrack: 3,
        audioTrackIndex: 2,
        audioTrackCount: 3,
        scannedSeconds: 72.5,
        durationSeconds: 181.25,
      }),
      false,
      "Track 2 of 3 · Stereo · 2 channels · 40% of timeline · 00:01:12.500",
    ],
    [
      "in the audio phase of one track",
      progress({ audioTrack: 2, audioTrackIndex: 1, audioTrackCount: 1, scannedSeconds: 10 }),
      false,
      "Stereo · 2 channels · 10% of timeline · 00:00:10.000",
    ],
  ])("writes the progress line %s", (_name, p, stopping, expected) => {
    render(
      <TimelinePanel
        {...props({
          progress: p,
          isScanning: true,
          audio: [stereo(2), stereo(3), stereo(4)],
          interruption: stopping ? "stopping" : null,
        })}
      />,
    );
    expect(document.querySelector(".scan-progress-text")).toHaveTextContent(expected);
  });

  it.each([
    ["optimising", { optimizing: true }],
    ["retrying", { retrying: true }],
  ])("leaves the phase meter indeterminate while %s", (_name, extra) => {
    render(<TimelinePanel {...props({ progress: progress(extra), isScanning: true })} />);
    expect(screen.getByRole("progressbar", { name: "Picture scan progress" })).not.toHaveAttribute("value");
  });

  it("completes Picture during the audio phase and fills the timeline progress", () => {
    render(
      <TimelinePanel
        {...props({ progress: progress({ audioTrack: 2, audioTrackIndex: 1, audioTrackCount: 1 }), isScanning: true })}
      />,
    );
    const phases = within(screen.getByRole("list", { name: "Scan phases" })).getAllByRole("listitem");
    expect(phases[0]).toHaveTextContent("PictureComplete");
    expect(phases[0].querySelector("[data-complete]")).not.toBeNull();
    expect(phases[1]).toHaveAttribute("aria-current", "step");
    expect(screen.getByRole("progressbar", { name: "Audio scan progress along the movie timeline" })).toHaveAttribute(
      "value",
      "40",
    );
    expect(document.querySelector(".timeline-progress")).toHaveStyle({ width: "100%" });
    expect(document.querySelector(".scan-announcement")).toHaveTextContent("Checking audio. Phase 2 of 2.");
  });

  it("shows the Picture phase alone for a movie without audio", () => {
    render(<TimelinePanel {...props({ audio: [], progress: progress(), isScanning: true })} />);
    expect(within(screen.getByRole("list", { name: "Scan phases" })).getAllByRole("listitem")).toHaveLength(1);
    expect(document.querySelector(".scan-announcement")).toHaveTextContent("Checking picture. Phase 1 of 1.");
    expect(document.querySelector(".timeline-progress")).toHaveStyle({ width: "40%" });
  });

  it("disables the scrubber and writes — for a timeline of 0 seconds", () => {
    render(<TimelinePanel {...props({ duration: 0 })} />);
    const scrubber = screen.getByRole("slider", { name: "Scrub movie" });
    expect(scrubber).toBeDisabled();
    expect(scrubber).toHaveAttribute("max", "1");
    expect(timeLabels()).toBe("00:00:00.000—");
  });

  it("has no video for a movie with two video tracks, and a disabled scrubber", () => {
    render(<TimelinePanel {...props({ playbackOptions: playbackOptions({ originalKey: null }) })} />);
    expect(screen.queryByLabelText("Movie playback")).not.toBeInTheDocument();
    expect(
      screen.getByText("This movie has multiple video tracks. A playback copy uses the same track as the scan."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Prepare compatible playback" })).toBeInTheDocument();
    expect(screen.getByRole("slider", { name: "Scrub movie" })).toBeDisabled();
  });

  it("moves the playhead from the scrubber without pausing", () => {
    render(<TimelinePanel {...props()} />);
    const { media, pause } = loadMovie(100);
    fireEvent.change(screen.getByRole("slider", { name: "Scrub movie" }), { target: { value: "25" } });
    expect(media.currentTime).toBe(25);
    expect(pause).not.toHaveBeenCalled();
    expect(timeLabels()).toBe("00:00:25.00000:01:40.000");
    expect(screen.getByRole("slider", { name: "Scrub movie" })).toHaveAttribute("aria-valuetext", "00:00:25.000");
    expect(document.querySelector(".timeline-track > .movie-playhead")).toHaveStyle({ left: "25%" });
  });

  it.each([
    [report([]), "Scan cancelled. Showing the previous findings."],
    [null, "Scan cancelled."],
  ])("tells of a cancelled scan and freezes its progress", (result, text) => {
    render(
      <TimelinePanel {...props({ result, interruption: "cancelled", progress: progress({ scannedSeconds: 30 }) })} />,
    );
    expect(screen.getByText(text)).toBeInTheDocument();
    // The phases (shown only without a result) keep an empty bar.
    const phaseMeter = screen.queryByRole("progressbar", { name: "Picture scan progress" });
    expect(phaseMeter?.getAttribute("value") ?? null).toBe(result ? null : "0");
    expect(document.querySelector(".timeline-progress")).toHaveStyle({ width: "30%" });
  });
});

describe("TimelinePanel with results", () => {
  const findings: Finding[] = [
    pictureFinding(0, 0.5, { atBoundary: true }),
    pictureFinding(4, 5),
    dropout(1.5, 1.6),
    {
      kind: "possibleGlitch",
      startSeconds: 100,
      endSeconds: 100.04,
      firstFrame: 2401,
      frameCount: 1,
      atBoundary: false,
    },
    dropout(10, 10.0000004),
  ];

  it("summarises the report and its review", () => {
    const review = new Map<string, ReviewChoice>([["blackPicture/97/24/4000000/5000000", "needsFix"]]);
    render(<TimelinePanel {...props({ result: report(findings), review })} />);
    expect(screen.getByRole("heading", { name: "Scan results" })).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: "Scan phases" })).not.toBeInTheDocument();
    expect(
      screen.getByText("3 to review · 1 need fixing · 1 opening or closing black · 12,345 frames · 8.2 s"),
    ).toBeInTheDocument();
    expect(document.querySelector(".scan-announcement")).toHaveTextContent("Scan complete. Findings are ready.");
  });

  it("draws one marker per finding, named and placed on the timeline", () => {
    render(<TimelinePanel {...props({ result: report(findings) })} />);
    const video = screen.getByRole("group", { name: "Video findings timeline" });
    const markers = within(video).getAllByRole("button");
    expect(markers.map((m) => m.getAttribute("aria-label"))).toEqual([
      "Opening or closing black at 00:00:00.000",
      "Black picture at 00:00:04.000",
      "Possible glitch at 00:01:40.000",
    ]);
    expect(markers[0]).toHaveClass("timeline-marker", "boundary");
    expect(markers[1]).toHaveClass("timeline-marker", "blackPicture");
    expect(markers[1]).toHaveStyle({ left: "4%", width: "1%" });
    expect(markers[2]).toHaveStyle({ left: "99.5%" });
    const audio = screen.getByRole("group", { name: "Audio findings timeline" });
    expect(
      within(audio).getByRole("button", {
        name: "Possible audio dropout · Audio track 2, channels 1, 2 at 00:00:01.500",
      }),
    ).toHaveAttribute("title", "Possible audio dropout · Audio track 2, channels 1, 2 at 00:00:01.500");
  });

  it("draws thousands of markers a batch per animation frame, after the report's first paint", () => {
    const animation = stubAnimationFrames();
    try {
      const many = Array.from({ length: 450 }, (_, i) => pictureFinding(i * 0.2, i * 0.2 + 0.1));
      render(<TimelinePanel {...props({ result: report(many) })} />);
      const markers = () =>
        screen.getByRole("group", { name: "Video findings timeline" }).querySelectorAll(".timeline-marker");
      const counts = [markers().length];
      while (animation.size > 0) {
        runAnimationFrames(animation);
        counts.push(markers().length);
      }
      // Other parts of the page may ask for frames too: count only the changes.
      expect(counts.filter((count, i) => count !== counts[i - 1])).toEqual([0, 200, 400, 450]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("packs the audio markers into lanes", () => {
    const audioFindings = [dropout(0, 0.1), dropout(0.5, 3), dropout(2, 2.5)];
    render(<TimelinePanel {...props({ result: report(audioFindings) })} />);
    const lanes = screen.getByRole("group", { name: "Audio findings timeline" }).querySelectorAll(".timeline-track");
    expect([...lanes].map((lane) => lane.querySelectorAll(".timeline-marker").length)).toEqual([2, 1]);
  });

  it.each([
    [
      "a short finding: halfway in",
      "Possible audio dropout · Audio track 2, channels 1, 2 at 00:00:10.000",
      10.0000002,
    ],
    ["a longer finding: 1 µs in", "Black picture at 00:00:04.000", 4.000001],
  ])("selecting %s pauses and moves the player", async (_name, marker, expected) => {
    render(<TimelinePanel {...props({ result: report(findings) })} />);
    const { media, pause } = loadMovie(100);
    await choose(screen.getByRole("button", { name: marker }));
    expect(pause).toHaveBeenCalled();
    expect(media.currentTime).toBeCloseTo(expected, 12);
    expect(screen.getByRole("button", { name: marker })).toHaveAttribute("aria-pressed", "true");
    expect(document.querySelector(".frame-status")).toHaveAttribute("data-frame-status", "finding");
  });

  it("names the finding at the playhead, or none", async () => {
    render(<TimelinePanel {...props({ result: report(findings) })} />);
    loadMovie(100);
    expect(document.querySelector(".frame-status")).toHaveTextContent("Opening or closing black");
    fireEvent.change(screen.getByRole("slider", { name: "Scrub movie" }), { target: { value: "1.55" } });
    expect(document.querySelector(".frame-status")).toHaveTextContent(
      "Possible audio dropout · Audio track 2, channels 1, 2",
    );
    fireEvent.change(screen.getByRole("slider", { name: "Scrub movie" }), { target: { value: "50" } });
    expect(document.querySelector(".frame-status")).toHaveAttribute("data-frame-status", "clear");
    expect(document.querySelector(".frame-status")).toHaveTextContent("No finding at playhead");
  });

  it("shows no frame status before the player has a picture", () => {
    render(<TimelinePanel {...props({ result: report(findings) })} />);
    expect(document.querySelector(".frame-status")).toBeNull();
  });

  it("plays from 2 s before a finding, and from 0 for one at 1.5 s", async () => {
    render(<TimelinePanel {...props({ result: report([pictureFinding(1.5, 2), pictureFinding(4, 5)]) })} />);
    const { media, play } = loadMovie(100);
    for (const [marker, expected] of [
      ["Black picture at 00:00:04.000", 2],
      ["Black picture at 00:00:01.500", 0],
    ] as const) {
      await choose(screen.getByRole("button", { name: marker }));
      await userEvent.click(screen.getByRole("button", { name: "Play from before finding" }));
      expect(media.currentTime).toBe(expected);
    }
    expect(play).toHaveBeenCalledTimes(2);
  });

  it("keeps one finding pressed, in the list and on the timeline, whichever side chose it", async () => {
    render(<TimelinePanel {...props({ result: report(findings) })} />);
    loadMovie(100);
    const pressed = () =>
      [...document.querySelectorAll('[aria-pressed="true"]')].map((element) => element.getAttribute("aria-label"));
    await choose(screen.getByRole("button", { name: "Black picture at 00:00:04.000" }));
    expect(pressed()).toEqual(["Black picture at 00:00:04.000", "Black picture 00:00:04.000 24 frames"]);
    const dropoutRow = within(screen.getByRole("list", { name: "Audio findings" })).getAllByRole("button")[0];
    await userEvent.click(screen.getByText("Audio findings"));
    await choose(dropoutRow);
    expect(pressed()).toEqual([
      "Possible audio dropout · Audio track 2, channels 1, 2 at 00:00:01.500",
      dropoutRow.getAttribute("aria-label"),
    ]);
  });

  const videoRows = () => within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button");

  describe("choosing a row, frame by frame", () => {
    // The pressed row answers on its own; the rest of the choice follows a frame later.
    let animation: Map<number, FrameRequestCallback>;
    const frames = (count: number) => runAnimationFrames(animation, count);
    beforeEach(() => {
      animation = stubAnimationFrames();
    });
    afterEach(() => vi.unstubAllGlobals());

    it("shows a pressed row at once, and the chosen finding and the player's move a frame later", () => {
      render(<TimelinePanel {...props({ result: report(findings) })} />);
      const { media, pause } = loadMovie(100);
      fireEvent.click(videoRows()[1]);
      expect(videoRows()[1]).toHaveAttribute("aria-pressed", "true");
      expect(document.querySelector(".selected-finding")).toBeNull();
      expect(pause).not.toHaveBeenCalled();
      frames(1);
      expect(document.querySelector(".selected-finding")).toBeNull();
      frames(1);
      expect(document.querySelector(".selected-finding [role=status]")).toHaveTextContent(
        /^Black picture · 00:00:04\.000/,
      );
      expect(screen.getByRole("button", { name: "Black picture at 00:00:04.000" })).toHaveAttribute(
        "aria-pressed",
        "true",
      );
      expect(media.currentTime).toBeCloseTo(4.000001, 12);
    });

    it.each([
      ["a later press within the frame", (_rerender: () => void) => fireEvent.click(videoRows()[0]), 0],
      ["another report", (rerender: () => void) => rerender(), null],
    ])("drops a choice still waiting for its frame on %s", (_name, interrupt, expectedRow) => {
      const { rerender } = render(<TimelinePanel {...props({ result: report(findings) })} />);
      const { media } = loadMovie(100);
      media.currentTime = 50;
      fireEvent.click(videoRows()[1]);
      interrupt(() => rerender(<TimelinePanel {...props({ result: report([...findings]) })} />));
      frames(2);
      const pressed = videoRows().map((row) => row.getAttribute("aria-pressed"));
      expect(pressed).toEqual(videoRows().map((_, i) => String(i === expectedRow)));
      expect(media.currentTime).toBeCloseTo(expectedRow === null ? 50 : findings[0].startSeconds + 0.000001, 6);
    });
  });

  it("clears the selection when another report is shown", async () => {
    const { rerender } = render(<TimelinePanel {...props({ result: report(findings) })} />);
    loadMovie(100);
    await choose(screen.getByRole("button", { name: "Black picture at 00:00:04.000" }));
    rerender(<TimelinePanel {...props({ result: report([...findings]) })} />);
    expect(screen.getByRole("button", { name: "Black picture at 00:00:04.000" })).toHaveAttribute(
      "aria-pressed",
      "false",
    );
  });

  it("offers to skip the identification, once", async () => {
    const onSkipIdentification = vi.fn();
    const { rerender } = render(
      <TimelinePanel {...props({ result: report(findings), hashPercent: 42.9, onSkipIdentification })} />,
    );
    expect(screen.getByText("Remembering review choices · 42%")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Skip remembering choices" }));
    expect(onSkipIdentification).toHaveBeenCalledTimes(1);
    rerender(
      <TimelinePanel
        {...props({ result: report(findings), hashPercent: 50, interruption: "stopping", onSkipIdentification })}
      />,
    );
    expect(screen.getByText("Remembering review choices · Skipping…")).toBeInTheDocument();
    const skip = screen.getByRole("button", { name: "Skip remembering choices" });
    expect(skip).toHaveAttribute("aria-disabled", "true");
    await userEvent.click(skip);
    expect(onSkipIdentification).toHaveBeenCalledTimes(1);
  });

  it("offers the export, disabled while busy, and tells of a saved one", async () => {
    const onExport = vi.fn();
    const { rerender } = render(
      <TimelinePanel {...props({ result: report(findings), onExport, exportStatus: "Markdown review saved." })} />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Export review…" }));
    expect(onExport).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Markdown (.md)")).toBeInTheDocument();
    expect(screen.getByText("Markdown review saved.")).toBeInTheDocument();
    rerender(<TimelinePanel {...props({ result: report(findings), onExport, exporting: true, busy: true })} />);
    expect(screen.getByRole("button", { name: "Saving review…" })).toBeDisabled();
  });

  it("shows the review warning beside the results", () => {
    render(
      <TimelinePanel
        {...props({ result: report(findings), reviewWarning: "Review choices apply to this session only." })}
      />,
    );
    expect(screen.getByText("Review choices apply to this session only.")).toBeInTheDocument();
  });

  it("has no audio group for a movie without audio tracks", () => {
    render(<TimelinePanel {...props({ audio: [], result: report([pictureFinding(4, 5)]) })} />);
    expect(screen.queryByText("Audio findings")).not.toBeInTheDocument();
    expect(screen.queryByText("Audio coverage")).not.toBeInTheDocument();
  });
});

describe("audio coverage", () => {
  const audioReport = {
    checkedTracks: [2],
    ffmpegTracks: [],
    veldraTracks: [],
    skippedTracks: [
      { trackNumber: 3, reason: "requiresFfmpeg" as const },
      { trackNumber: 4, reason: "readFailed" as const, detail: "AAC frame 12: bad data" },
    ],
    measurements: [
      { trackNumber: 2, integratedLoudness: { status: "measured" as const, lufs: -23.04 }, truePeakDbtp: -1.26 },
    ],
  };

  it("lists the measurements and the skipped tracks with their diagnostics", () => {
    render(
      <TimelinePanel
        {...props({ audio: [stereo(2), stereo(3), stereo(4)], result: report([], { audio: audioReport }) })}
      />,
    );
    expect(screen.getByText("Audio measurements")).toBeInTheDocument();
    expect(screen.getByText("Checked 1 of 3 audio tracks.")).toBeInTheDocument();
    const table = screen.getByRole("table", { name: "Audio measurements" });
    expect(
      within(table)
        .getAllByRole("row")
        .map((row) => row.textContent),
    ).toEqual(["TrackIntegrated loudnessTrue peak", "Audio track 2-23.0 LUFS-1.3 dBTP"]);
    expect(screen.getByText("Audio track 3 skipped · requires FFmpeg")).toBeInTheDocument();
    expect(screen.getByText("Audio track 4 skipped · could not decode")).toBeInTheDocument();
    expect(screen.getByText("AAC frame 12: bad data")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Install FFmpeg" })).not.toBeInTheDocument();
  });

  it("adds the FFmpeg hint when tracks were skipped and FFmpeg is missing", () => {
    render(
      <TimelinePanel
        {...props({
          audio: [stereo(2), stereo(3), stereo(4)],
          result: report([], { audio: audioReport }),
          playbackOptions: playbackOptions({ ffmpegAvailable: false, canPrepare: false }),
        })}
      />,
    );
    expect(screen.getByText(/FFmpeg can check additional audio formats and track layouts\./)).toBeInTheDocument();
  });
});

describe("playhead tracking in the panel", () => {
  it("moves every playhead with the presented frame", () => {
    render(<TimelinePanel {...props({ result: report([pictureFinding(4, 5), dropout(20, 21)]) })} />);
    const { video, media } = loadMovie(100);
    const frames: VideoFrameRequestCallback[] = [];
    Object.defineProperty(video, "requestVideoFrameCallback", {
      value: (cb: VideoFrameRequestCallback) => frames.push(cb),
    });
    Object.defineProperty(video, "cancelVideoFrameCallback", { value: () => {} });
    media.paused = false;
    act(() => void video.dispatchEvent(new Event("playing")));
    act(() => frames[frames.length - 1](0, { mediaTime: 50 } as VideoFrameCallbackMetadata));
    const playheads = [...document.querySelectorAll(".movie-playhead")];
    expect(playheads).toHaveLength(3);
    for (const playhead of playheads) expect(playhead).toHaveStyle({ left: "50%" });
  });
});
