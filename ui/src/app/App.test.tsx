import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { findingKey } from "../review/findingKey";
import { reviewStorageKey } from "../review/reviewStorage";
import type { Channel } from "../shell";
import { fakeShell } from "../test/fakeShell";
import { black, deferred, dropout, FINGERPRINT, opened, openedVideo, reviewed, scanProgress } from "../test/fixtures";
import type { OpenedMovie, ReviewedScan, ScanProgress } from "../types";
import { App } from "./App";
import { choose } from "../test/choose";

const openButton = () => screen.getByRole("button", { name: "Open movie…" });
const scanButton = () => screen.getByRole("button", { name: "Scan movie" });

async function openWith(movie: OpenedMovie) {
  fakeShell.on("open_movie", () => movie);
  await userEvent.click(openButton());
  await screen.findByRole("heading", { name: /Picture and sound|Scan results/ });
}

async function scanWith(reply: ReviewedScan | null) {
  fakeShell.on("scan_movie", () => reply);
  await userEvent.click(scanButton());
}

// Lets a test make the review text fail to build; otherwise the real one runs.
const markdownFault = vi.hoisted(() => ({ error: null as Error | null }));
vi.mock("../export/buildReviewMarkdown", async (importOriginal) => {
  const real = await importOriginal<typeof import("../export/buildReviewMarkdown")>();
  return {
    ...real,
    buildReviewMarkdown: (...args: Parameters<typeof real.buildReviewMarkdown>) => {
      if (markdownFault.error) throw markdownFault.error;
      return real.buildReviewMarkdown(...args);
    },
  };
});

beforeEach(() => {
  localStorage.clear();
  markdownFault.error = null;
});

describe("opening", () => {
  it("two quick requests invoke open_movie once", async () => {
    const reply = deferred<OpenedMovie | null>();
    fakeShell.on("open_movie", () => reply.promise);
    render(<App />);
    await waitFor(() => expect(fakeShell.dropListenerCount()).toBe(1));
    act(() => {
      fakeShell.drop(["/movies/a.mov"]);
      openButton().click();
    });
    expect(fakeShell.callsOf("open_movie")).toEqual([{ droppedPath: "/movies/a.mov" }]);
    expect(screen.getByText("Opening movie…")).toBeInTheDocument();
    await act(async () => reply.resolve(opened()));
    expect(fakeShell.callsOf("open_movie")).toHaveLength(1);
  });

  it("shows File details at the reply, and makes the player and its panels only after they are painted", async () => {
    const reply = deferred<OpenedMovie | null>();
    fakeShell.on("open_movie", () => reply.promise);
    const painted = vi.fn();
    render(<App />);
    await userEvent.click(openButton());
    await act(async () => {
      reply.resolve(opened());
      await reply.promise;
    });
    expect(screen.getByText("File details")).toBeInTheDocument();
    expect(document.querySelector("video")).toBeNull();
    expect(screen.queryByRole("heading", { name: "Picture and sound" })).toBeNull();
    requestAnimationFrame(painted);
    expect(await screen.findByRole("heading", { name: "Picture and sound" })).toBeInTheDocument();
    expect(painted).toHaveBeenCalled();
  });

  it("a cancelled dialog keeps the movie and its report", async () => {
    render(<App />);
    await openWith(opened());
    await scanWith(reviewed({ findings: [] }));
    await screen.findByRole("heading", { name: "Scan results" });
    fakeShell.on("open_movie", () => null);
    await userEvent.click(openButton());
    await waitFor(() => expect(openButton()).toBeEnabled());
    expect(screen.getByRole("heading", { name: "Scan results" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed opening shows the sentence and the host's text under Technical details", async () => {
    fakeShell.on("open_movie", () => {
      throw "notes.txt — This file is not a QuickTime or MP4 movie.";
    });
    render(<App />);
    await userEvent.click(openButton());
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t open this movie.");
    expect(screen.getByText("Technical details")).toBeInTheDocument();
    expect(screen.getByText("notes.txt — This file is not a QuickTime or MP4 movie.")).toBeInTheDocument();
    expect(screen.queryByText("Drop a MOV, MP4, or M4V here, or choose Open movie.")).toBeNull();
  });

  it("a movie without video shows no timeline and no scan button; the open button stays primary", async () => {
    fakeShell.on("open_movie", () => opened({ video: null, ffmpegAvailable: false }));
    render(<App />);
    await userEvent.click(openButton());
    await waitFor(() => expect(fakeShell.callsOf("open_movie")).toHaveLength(1));
    await waitFor(() => expect(openButton()).toBeEnabled());
    expect(screen.queryByRole("heading", { name: "Picture and sound" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Scan movie" })).toBeNull();
    expect(openButton()).not.toHaveClass("secondary");
  });

  it("with a scannable video the open button turns secondary", async () => {
    render(<App />);
    await openWith(opened());
    expect(openButton()).toHaveClass("secondary");
  });
});

describe("dropping", () => {
  beforeEach(() => {
    fakeShell.on("open_movie", () => opened());
  });

  async function ready() {
    render(<App />);
    await waitFor(() => expect(fakeShell.dropListenerCount()).toBe(1));
  }

  it.each([
    ["two files", ["/m/a.mov", "/m/b.mov"]],
    ["an .mkv file", ["/m/a.mkv"]],
    ["an empty path", [""]],
    ["nothing", []],
  ])("%s is refused without Technical details", async (_n, paths) => {
    await ready();
    act(() => fakeShell.drop(paths));
    expect(await screen.findByRole("alert")).toHaveTextContent("Drop one MOV, MP4, or M4V movie.");
    expect(screen.queryByText("Technical details")).toBeNull();
    expect(fakeShell.callsOf("open_movie")).toHaveLength(0);
  });

  it.each(["/m/REEL.MOV", "/m/clip.Mp4", "/m/x.m4v"])("%s opens", async (path) => {
    await ready();
    act(() => fakeShell.drop([path]));
    await waitFor(() => expect(fakeShell.callsOf("open_movie")).toEqual([{ droppedPath: path }]));
  });

  it("ignores entering, hovering and leaving", async () => {
    await ready();
    act(() => fakeShell.dragEvent({ type: "enter", paths: ["/m/a.mkv"] }));
    act(() => fakeShell.dragEvent({ type: "leave" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a drop while busy is refused, and its line changes when the task ends", async () => {
    await ready();
    await openWith(opened());
    const scan = deferred<ReviewedScan | null>();
    fakeShell.on("scan_movie", () => scan.promise);
    await userEvent.click(scanButton());
    await waitFor(() => expect(fakeShell.dropListenerCount()).toBe(1));
    act(() => fakeShell.drop(["/m/b.mov"]));
    expect(screen.getByText("Finish or cancel the current task before dropping another movie.")).toBeInTheDocument();
    await act(async () => scan.resolve(reviewed({ findings: [] })));
    expect(await screen.findByText("Drop the movie again to open it.")).toBeInTheDocument();
    expect(fakeShell.callsOf("open_movie")).toHaveLength(1);
    await waitFor(() => expect(fakeShell.dropListenerCount()).toBe(1));
    act(() => fakeShell.drop(["/m/b.mov"]));
    await waitFor(() => expect(fakeShell.callsOf("open_movie")).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText("Drop the movie again to open it.")).toBeNull());
  });

  it("a removed subscription ignores events still on their way", async () => {
    await ready();
    const [stale] = fakeShell.dropListenersNow();
    await openWith(opened());
    act(() => stale({ type: "drop", paths: ["/m/a.mkv"] }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("scanning", () => {
  it("runs scan, identification and stored choices in order", async () => {
    localStorage.setItem(reviewStorageKey(FINGERPRINT), JSON.stringify({ [findingKey(black)]: "needsFix" }));
    const identification = deferred<string | null>();
    let idChannel: Channel<number> | null = null;
    fakeShell.on("identify_movie", (args) => {
      idChannel = args.progress;
      return identification.promise;
    });
    render(<App />);
    await openWith(opened());
    await scanWith(reviewed());
    expect(await screen.findByText("Remembering review choices · 0%")).toBeInTheDocument();
    expect(scanButton()).toHaveAttribute("aria-disabled", "true");
    act(() => idChannel!.onmessage(42.7));
    expect(screen.getByText("Remembering review choices · 42%")).toBeInTheDocument();
    await act(async () => identification.resolve(FINGERPRINT));
    await waitFor(() => expect(scanButton()).toBeEnabled());
    expect(screen.queryByText(/Remembering review choices/)).toBeNull();
    const tasks = fakeShell.calls.map((c) => c.command).filter((c) => c !== "update_channel_ready");
    expect(tasks).toEqual(["open_movie", "scan_movie", "identify_movie"]);
    expect(fakeShell.callsOf("scan_movie")[0].method).toBe("automatic");

    const rows = within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button");
    expect(rows[0]).toHaveTextContent("Needs fix");
    await choose(rows[0]);
    expect(screen.getByRole("radio", { name: "Needs fix" })).toBeChecked();
    await userEvent.click(screen.getByRole("radio", { name: "Intended" }));
    expect(localStorage.getItem(reviewStorageKey(FINGERPRINT))).toBe(`{"${findingKey(black)}":"intended"}`);
  });

  it("choices made before the fingerprint is known are stored once it is", async () => {
    const identification = deferred<string | null>();
    fakeShell.on("identify_movie", () => identification.promise);
    render(<App />);
    await openWith(opened());
    await scanWith(reviewed());
    await screen.findByText("Remembering review choices · 0%");
    await choose(within(screen.getByRole("list", { name: "Video findings" })).getByRole("button"));
    await userEvent.click(screen.getByRole("radio", { name: "Needs fix" }));
    expect(localStorage.length).toBe(0);
    await act(async () => identification.resolve(FINGERPRINT));
    await waitFor(() =>
      expect(localStorage.getItem(reviewStorageKey(FINGERPRINT))).toBe(`{"${findingKey(black)}":"needsFix"}`),
    );
    expect(screen.getByRole("radio", { name: "Needs fix" })).toBeChecked();
  });

  it("a scan without findings runs no identification", async () => {
    render(<App />);
    await openWith(opened());
    await scanWith(reviewed({ findings: [] }));
    await screen.findByRole("heading", { name: "Scan results" });
    expect(fakeShell.callsOf("identify_movie")).toHaveLength(0);
    expect(localStorage.length).toBe(0);
  });

  it("a reply that carries the fingerprint merges at once", async () => {
    localStorage.setItem(reviewStorageKey(FINGERPRINT), JSON.stringify({ [findingKey(dropout)]: "intended" }));
    render(<App />);
    await openWith(opened());
    await scanWith(reviewed({}, FINGERPRINT));
    const audioRow = within(await screen.findByRole("list", { name: "Audio findings" })).getByRole("button");
    expect(audioRow).toHaveTextContent("Intended");
    expect(fakeShell.callsOf("identify_movie")).toHaveLength(0);
  });

  it("“Skip remembering choices” stops the identification and keeps the findings", async () => {
    const identification = deferred<string | null>();
    fakeShell.on("identify_movie", () => identification.promise);
    fakeShell.on("cancel_scan", () => {
      identification.resolve(null);
      return true;
    });
    render(<App />);
    await openWith(opened());
    await scanWith(reviewed());
    await userEvent.click(await screen.findByRole("button", { name: "Skip remembering choices" }));
    expect(await screen.findByText("Review choices apply to this session only.")).toBeInTheDocument();
    expect(fakeShell.callsOf("cancel_scan")).toHaveLength(1);
    expect(screen.getByRole("list", { name: "Video findings" })).toBeInTheDocument();
    await waitFor(() => expect(scanButton()).toBeEnabled());
  });

  it("a failed identification warns with the host's text", async () => {
    fakeShell.on("identify_movie", () => {
      throw "Reading the movie failed.";
    });
    render(<App />);
    await openWith(opened());
    await scanWith(reviewed());
    expect(
      await screen.findByText("Review choices couldn’t be saved for this export. Reading the movie failed."),
    ).toBeInTheDocument();
  });

  it("cancelling marks the button unavailable while stopping, then shows cancelled", async () => {
    const scan = deferred<ReviewedScan | null>();
    const cancel = deferred<boolean>();
    fakeShell.on("scan_movie", () => scan.promise);
    fakeShell.on("cancel_scan", () => cancel.promise);
    render(<App />);
    await openWith(opened());
    await userEvent.click(scanButton());
    const stop = screen.getByRole("button", { name: "Cancel scan" });
    await userEvent.click(stop);
    expect(stop).toHaveAttribute("aria-disabled", "true");
    await userEvent.click(stop);
    expect(fakeShell.callsOf("cancel_scan")).toHaveLength(1);
    await act(async () => cancel.resolve(true));
    expect(screen.getByRole("button", { name: "Cancel scan" })).toHaveAttribute("aria-disabled", "true");
    await act(async () => scan.resolve(null));
    expect(await screen.findByText("Scan cancelled.")).toBeInTheDocument();
  });

  it("a stop that finds nothing running clears the stopping state", async () => {
    const scan = deferred<ReviewedScan | null>();
    fakeShell.on("scan_movie", () => scan.promise);
    fakeShell.on("cancel_scan", () => false);
    render(<App />);
    await openWith(opened());
    await userEvent.click(scanButton());
    await userEvent.click(screen.getByRole("button", { name: "Cancel scan" }));
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Cancel scan" })).not.toHaveAttribute("aria-disabled"),
    );
    await act(async () => scan.resolve(null));
  });

  it("late progress messages change nothing once the scan answered", async () => {
    let channel: Channel<ScanProgress> | null = null;
    fakeShell.on("scan_movie", (args) => {
      channel = args.progress;
      channel.onmessage(scanProgress({ decoder: "corvex" }));
      return null;
    });
    render(<App />);
    await openWith(opened());
    await userEvent.click(scanButton());
    await screen.findByText("Scan cancelled.");
    act(() => channel!.onmessage(scanProgress({ decoder: "ffmpeg" })));
    await userEvent.click(screen.getByText("Scan details and speed tips"));
    const fact = screen.getByText("Last picture decoder").closest("div")!;
    expect(fact).toHaveTextContent("Corvex · Software");
  });

  it.each([
    [
      "built-in method with FFmpeg there",
      true,
      "builtIn",
      false,
      "Couldn’t finish the scan. Choose FFmpeg under Scan details and speed tips.",
    ],
    ["a failed first scan", true, "automatic", false, "Couldn’t finish the movie scan."],
    ["a failed later scan", true, "automatic", true, "Couldn’t finish the movie scan. Showing the previous findings."],
    ["no FFmpeg", false, "automatic", false, "Couldn’t finish the movie scan."],
  ])("a failed scan (%s) shows its sentence", async (_n, ffmpeg, method, earlier, sentence) => {
    render(<App />);
    await openWith(opened({ ffmpegAvailable: ffmpeg }));
    if (earlier) {
      await scanWith(reviewed({ findings: [] }));
      await screen.findByRole("heading", { name: "Scan results" });
    }
    if (method === "builtIn") {
      await userEvent.click(screen.getByText("Scan details and speed tips"));
      await userEvent.selectOptions(screen.getByRole("combobox", { name: "Scan method" }), "Built-in (Corvex)");
    }
    fakeShell.on("scan_movie", () => {
      throw "Decoding frame 12 failed.";
    });
    await userEvent.click(scanButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(sentence);
    expect(screen.getByText("Decoding frame 12 failed.")).toBeInTheDocument();
    expect(fakeShell.callsOf("scan_movie").at(-1)!.method).toBe(method);
    expect(screen.queryByText(/Try scanning this file in compatibility mode/) !== null).toBe(!ffmpeg);
    if (earlier) expect(screen.getByRole("heading", { name: "Scan results" })).toBeInTheDocument();
  });
});

describe("scan details", () => {
  it("lists the facts with grouped speed and the readers", async () => {
    render(<App />);
    await openWith(opened());
    await scanWith(
      reviewed({
        findings: [],
        frames: 123_456,
        elapsedMs: 10,
        videoToolbox: true,
        audio: {
          checkedTracks: [2, 3, 4, 5],
          ffmpegTracks: [5],
          veldraTracks: [4],
          skippedTracks: [],
          measurements: [],
        },
      }),
    );
    await screen.findByRole("heading", { name: "Scan results" });
    await userEvent.click(screen.getByText("Scan details and speed tips"));
    const facts = Object.fromEntries(
      [...document.querySelectorAll(".scan-facts > div")].map((d) => [
        d.querySelector("dt")!.textContent,
        d.querySelector("dd")!.textContent,
      ]),
    );
    expect(facts).toEqual({
      FFmpeg: "Detected",
      "Next scan": "FFmpeg",
      "Last picture decoder": "Corvex · Apple VideoToolbox",
      "Audio readers": "2 Corvex · 1 Veldra · 1 FFmpeg",
      "Overall scan speed": "12,345,600 frames/s",
    });
    expect(screen.getByText(/Use Automatic for FFmpeg scanning/)).toBeInTheDocument();
  });

  it.each([
    ["built-in only", { ffmpegAvailable: false }, "Corvex", /^FFmpeg can speed up scans/],
    ["FFmpeg only", { video: openedVideo({ builtInScan: false }) }, "FFmpeg", /^Use Automatic for FFmpeg scanning/],
    [
      "neither",
      { video: openedVideo({ builtInScan: false }), ffmpegAvailable: false },
      "Unavailable",
      /^Scanning this file requires FFmpeg/,
    ],
  ])("%s: next scan, no method choice, and its hint", async (_n, over, next, hint) => {
    render(<App />);
    await openWith(opened(over));
    await userEvent.click(screen.getByText("Scan details and speed tips"));
    expect(screen.getByText("Next scan").closest("div")).toHaveTextContent(next);
    expect(screen.queryByRole("combobox", { name: "Scan method" })).toBeNull();
    expect(screen.getByText(hint)).toBeInTheDocument();
    expect(scanButton()).toHaveProperty("disabled", next === "Unavailable");
  });
});

describe("delivery settings across scans and openings", () => {
  it("collapse when a scan starts, reopen on the next opening, keep the preset and drop the track", async () => {
    const twoTracks = () => {
      const movie = opened();
      movie.inspection.audio = [
        { trackNumber: 2, codec: "lpcm", sampleRate: 48000, channels: 2, layout: "stereo", sample: null },
        { trackNumber: 3, codec: "lpcm", sampleRate: 48000, channels: 6, layout: "5.1", sample: null },
      ];
      return movie;
    };
    render(<App />);
    await openWith(twoTracks());
    const panel = () => screen.getByRole("heading", { name: "Delivery checks" }).closest("details")!;
    expect(panel().open).toBe(true);
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Preset" }), "Festival ProRes");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Delivery audio track" }), "3");
    await scanWith(reviewed({ findings: [] }));
    await screen.findByRole("heading", { name: "Scan results" });
    expect(panel().open).toBe(false);

    await openWith(twoTracks());
    await waitFor(() => expect(panel().open).toBe(true));
    expect(screen.getByRole("combobox", { name: "Preset" })).toHaveDisplayValue("Festival ProRes");
    expect(screen.getByRole("combobox", { name: "Delivery audio track" })).toHaveValue("");
  });
});

describe("export", () => {
  async function scannedWithChoice() {
    render(<App />);
    await openWith(opened({ fileName: "reel_1.mov" }));
    await scanWith(reviewed({}, FINGERPRINT));
    await choose(within(await screen.findByRole("list", { name: "Video findings" })).getByRole("button"));
    await userEvent.click(screen.getByRole("radio", { name: "Needs fix" }));
  }

  it("hands the host the page's review text and says when it was saved", async () => {
    const save = deferred<boolean>();
    fakeShell.on("save_review", () => save.promise);
    await scannedWithChoice();
    await userEvent.click(screen.getByRole("button", { name: "Export review…" }));
    expect(screen.getByRole("button", { name: "Saving review…" })).toBeDisabled();
    expect(scanButton()).toBeDisabled();
    await act(async () => save.resolve(true));
    expect(await screen.findByText("Markdown review saved.")).toBeInTheDocument();
    const [{ markdown }] = fakeShell.callsOf("save_review");
    expect(markdown).toMatch(/^# Moravel QC review\n\n\*\*Movie\*\* reel\\_1\\\.mov {2}\n/);
    expect(markdown).toContain("**Export ID** `ffffffffffff` (SHA-256 prefix)");
    expect(markdown).toContain("| Needs fix | Black picture | 00:00:04.000 | 00:00:05.000 | 97 | 24 | — |");
    expect(markdown).toContain("| Unreviewed | Possible audio dropout |");
  });

  it("a cancelled save dialog shows nothing; a failed save shows the sentence and the host's text", async () => {
    fakeShell.on("save_review", () => false);
    await scannedWithChoice();
    await userEvent.click(screen.getByRole("button", { name: "Export review…" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Export review…" })).toBeEnabled());
    expect(screen.queryByText("Markdown review saved.")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();

    fakeShell.on("save_review", () => {
      throw "Choose a file name that ends in .md.";
    });
    await userEvent.click(screen.getByRole("button", { name: "Export review…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t save the review.");
    expect(screen.getByText("Choose a file name that ends in .md.")).toBeInTheDocument();
  });

  // The export button sits low on the page, the failure panel at its top: jsdom has no layout,
  // so the test records which element the page asks to bring into view.
  it("brings the failure of an export, and of an opening after it, into view", async () => {
    const shown: Element[] = [];
    HTMLElement.prototype.scrollIntoView = vi.fn(function (this: HTMLElement) {
      shown.push(this);
    });
    try {
      await scannedWithChoice();
      fakeShell.on("save_review", () => {
        throw "Choose a file name that ends in .md.";
      });
      await userEvent.click(screen.getByRole("button", { name: "Export review…" }));
      const exportFailure = await screen.findByRole("alert");
      expect(shown.at(-1)?.contains(exportFailure)).toBe(true);

      fakeShell.on("open_movie", () => {
        throw "The movie changed on disk. Reopen it before continuing.";
      });
      await userEvent.click(openButton());
      await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Couldn’t open this movie."));
      expect(shown.at(-1)?.contains(screen.getByRole("alert"))).toBe(true);
    } finally {
      delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it("a review text that cannot be built is reported and leaves export usable", async () => {
    await scannedWithChoice();
    markdownFault.error = new Error("bad finding");
    await userEvent.click(screen.getByRole("button", { name: "Export review…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t save the review.");
    expect(screen.getByRole("button", { name: "Export review…" })).toBeEnabled();
    expect(fakeShell.callsOf("save_review")).toEqual([]);
  });
});

describe("while an update installs", () => {
  it("every task control is unavailable and drops are refused", async () => {
    fakeShell.on("update_channel_ready", () => true);
    fakeShell.checkResult = async () => ({
      version: "0.5.0",
      currentVersion: "0.4.0",
      downloadAndInstall: () => new Promise<void>(() => {}),
      close: async () => {},
    });
    render(<App />);
    await openWith(opened());
    await waitFor(() => expect(fakeShell.listenerCount("qc-check-for-updates")).toBe(1));
    act(() => fakeShell.emit("qc-check-for-updates"));
    await userEvent.click(await screen.findByRole("button", { name: "Restart to update" }));
    await waitFor(() => expect(openButton()).toBeDisabled());
    expect(scanButton()).toBeDisabled();
    await userEvent.click(screen.getByText("Scan details and speed tips"));
    expect(screen.getByRole("combobox", { name: "Scan method" })).toBeDisabled();
    await waitFor(() => expect(fakeShell.dropListenerCount()).toBe(1));
    act(() => fakeShell.drop(["/m/b.mov"]));
    expect(screen.getByText("Finish or cancel the current task before dropping another movie.")).toBeInTheDocument();
    expect(fakeShell.callsOf("open_movie")).toHaveLength(1);
  });
});

describe("panels of the report area", () => {
  it("a movie without video shows File details and Delivery checks only", async () => {
    fakeShell.on("open_movie", () => opened({ video: null }));
    render(<App />);
    await userEvent.click(openButton());
    expect(await screen.findByRole("heading", { name: "Delivery checks" })).toBeInTheDocument();
    expect(screen.getByText("File details")).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Picture and sound" })).toBeNull();
    expect(screen.queryByRole("heading", { name: "Frame preview" })).toBeNull();
  });

  it("a video track that is not ProRes has no Frame preview", async () => {
    render(<App />);
    await openWith(opened({ video: openedVideo({ corvex: false, fourcc: "avc1", profile: "H.264" }) }));
    expect(screen.queryByRole("heading", { name: "Frame preview" })).toBeNull();
  });

  it("“Preview frames” replaces the inspection but keeps the opening's time; a failure says so until the next try", async () => {
    const movie = opened();
    render(<App />);
    await openWith(movie);
    fakeShell.on("inspect_samples", () => ({ ...movie.inspection, elapsedMs: 999, fileName: "reel1.mov" }));
    await userEvent.click(screen.getByRole("button", { name: "Preview frames" }));
    await waitFor(() => expect(fakeShell.callsOf("inspect_samples")).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Preview frames" })).toBeEnabled());
    expect(screen.getByText("Opened in 12 ms")).toBeInTheDocument();

    fakeShell.on("inspect_samples", () => {
      throw "Decoding frame 1 failed.";
    });
    await userEvent.click(screen.getByRole("button", { name: "Preview frames" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t prepare the frame previews.");
    expect(screen.getByText("Decoding frame 1 failed.")).toBeInTheDocument();

    fakeShell.on("inspect_samples", () => movie.inspection);
    await userEvent.click(screen.getByRole("button", { name: "Preview frames" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("prepares compatible playback with progress, and reports a failed cancel", async () => {
    const preparation = deferred<string | null>();
    let channel: Channel<number> | null = null;
    fakeShell.on("prepare_playback", (args) => {
      channel = args.progress;
      return preparation.promise;
    });
    fakeShell.on("cancel_playback_preparation", () => {
      throw "No preparation is running.";
    });
    render(<App />);
    await openWith(opened());
    fireEvent.error(await screen.findByLabelText("Movie playback"));
    await userEvent.click(await screen.findByRole("button", { name: "Prepare compatible playback" }));
    expect(scanButton()).toBeDisabled();
    act(() => channel!.onmessage(5));
    expect(screen.getByRole("progressbar", { name: "Playback preparation progress" })).toHaveAttribute("value", "50");
    await userEvent.click(screen.getByRole("button", { name: "Cancel preparation" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t stop playback preparation.");
    await act(async () => preparation.resolve("preview-7"));
    await waitFor(() => expect(scanButton()).toBeEnabled());
    act(() => channel!.onmessage(9));
    expect(screen.queryByRole("progressbar", { name: "Playback preparation progress" })).toBeNull();
  });
});
