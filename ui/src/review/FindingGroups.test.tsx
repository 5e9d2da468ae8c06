import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { audioReport, black, silent } from "../test/fixtures";
import type { AudioReport, Finding } from "../types";
import { findingKey } from "./findingKey";
import type { ReviewChoice } from "./findingText";
import { FindingGroups, type FindingGroupsProps } from "./FindingGroups";

// Track 3 holds the silent channels.
const trackThreeReport = (over: Partial<AudioReport> = {}) => audioReport({ checkedTracks: [3], ...over });

function renderGroups(over: Partial<FindingGroupsProps> = {}) {
  const props: FindingGroupsProps = {
    findings: [black, silent],
    audio: trackThreeReport(),
    audioTrackCount: 1,
    selected: null,
    review: new Map(),
    onSelect: vi.fn(),
    onReview: vi.fn(),
    onPlay: vi.fn(),
    canPlay: true,
    ...over,
  };
  return { props, ...render(<FindingGroups {...props} />) };
}

const group = (label: string) => screen.getByText(label).closest(".finding-group") as HTMLElement;
const isOpen = (label: string) =>
  screen.getByRole("button", { name: new RegExp(`^${label}`) }).getAttribute("aria-expanded") === "true";

describe("FindingGroups", () => {
  it.each<[string, Finding[], number, boolean, boolean | null]>([
    ["picture findings open the video group only", [black, silent], 1, true, false],
    ["audio findings alone open the audio group", [silent], 1, false, true],
    ["no findings leave both closed", [], 1, false, false],
    ["no audio tracks: no audio group, even with no video findings", [], 0, false, null],
  ])("%s", (_n, findings, audioTrackCount, videoOpen, audioOpen) => {
    renderGroups({ findings, audioTrackCount });
    expect(isOpen("Video findings")).toBe(videoOpen);
    if (audioOpen === null) expect(screen.queryByText("Audio findings")).toBeNull();
    else expect(isOpen("Audio findings")).toBe(audioOpen);
  });

  it("a group's summary button opens and closes it, and names what it controls", async () => {
    renderGroups({ findings: [black, silent], audioTrackCount: 1 });
    const toggle = screen.getByRole("button", { name: /^Video findings/ });
    expect(group("Video findings")).toHaveAttribute("data-open");
    expect(document.getElementById(toggle.getAttribute("aria-controls")!)).toContainElement(
      screen.getByRole("list", { name: "Video findings" }),
    );
    await userEvent.click(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    expect(group("Video findings")).not.toHaveAttribute("data-open");
    await userEvent.click(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "true");
  });

  it.each([
    [
      trackThreeReport({ skippedTracks: [{ trackNumber: 2, reason: "requiresFfmpeg" }] }),
      "No findings on checked tracks",
    ],
    [
      trackThreeReport({ checkedTracks: [], skippedTracks: [{ trackNumber: 2, reason: "requiresFfmpeg" }] }),
      "Audio not checked",
    ],
    [trackThreeReport(), "No findings"],
  ])("an empty audio group reads %#", (audio, text) => {
    renderGroups({ findings: [black], audio });
    expect(within(group("Audio findings")).getByText(text)).toBeInTheDocument();
  });

  it("lists rows with wording, times and lengths, and reports selection", async () => {
    const { props } = renderGroups({
      review: new Map<string, ReviewChoice>([[findingKey(silent), "intended"]]),
    });
    const video = screen.getByRole("list", { name: "Video findings" });
    const row = within(video).getByRole("button");
    expect(row).toHaveTextContent("Black picture00:00:04.00024 frames");
    expect(row).toHaveAttribute("aria-pressed", "false");
    const audioRow = within(screen.getByRole("list", { name: "Audio findings" })).getByRole("button");
    expect(audioRow).toHaveTextContent("Silent channelsAudio track 3, channels 1, 2Intended00:00:10.5001.75 s");
    // Named without layout: rows scrolled out of view are not laid out.
    expect(audioRow).toHaveAccessibleName("Silent channels Audio track 3, channels 1, 2 Intended 00:00:10.500 1.75 s");
    expect(row).toHaveAccessibleName("Black picture 00:00:04.000 24 frames");
    await userEvent.click(row);
    expect(props.onSelect).toHaveBeenCalledWith(0, black);
  });

  it("presses a row at once, releases the one before, and follows a choice made elsewhere", async () => {
    const findings = [0, 1, 2].map((i) => ({
      ...black,
      firstFrame: 1 + i * 100,
      startSeconds: i * 4,
      endSeconds: i * 4 + 1,
    }));
    const { props, rerender } = renderGroups({ findings });
    const pressed = () =>
      within(screen.getByRole("list", { name: "Video findings" }))
        .getAllByRole("button")
        .map((row) => row.getAttribute("aria-pressed"));
    const rows = within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button");
    // The page root has not answered yet: the press alone shows.
    await userEvent.click(rows[2]);
    expect(pressed()).toEqual(["false", "false", "true"]);
    await userEvent.click(rows[0]);
    expect(pressed()).toEqual(["true", "false", "false"]);
    expect(props.onSelect).toHaveBeenLastCalledWith(0, findings[0]);
    // A marker on the timeline chose another one; then a review choice re-renders that row.
    rerender(<FindingGroups {...props} selected={1} />);
    expect(pressed()).toEqual(["false", "true", "false"]);
    rows[1].focus();
    rerender(<FindingGroups {...props} selected={1} review={new Map([[findingKey(findings[1]), "needsFix"]])} />);
    expect(pressed()).toEqual(["false", "true", "false"]);
    expect(rows[1]).toHaveTextContent("Black pictureNeeds fix00:00:04.00024 frames");
    expect(rows[1]).toHaveAccessibleName("Black picture Needs fix 00:00:04.000 24 frames");
    expect(rows[0]).toHaveTextContent("Black picture00:00:00.00024 frames");
    // The same row, still focused, when the choice is taken back.
    rerender(<FindingGroups {...props} selected={1} review={new Map()} />);
    expect(within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button")[1]).toBe(rows[1]);
    expect(rows[1]).toHaveFocus();
    expect(rows[1]).toHaveAccessibleName("Black picture 00:00:04.000 24 frames");
  });

  it("shows the selected finding with its status, radios and play button", async () => {
    const { props } = renderGroups({
      selected: 0,
      review: new Map<string, ReviewChoice>([[findingKey(black), "needsFix"]]),
    });
    expect(screen.getByRole("status")).toHaveTextContent(
      "Black picture · 00:00:04.000 – 00:00:05.000 · Frame 97 (+23)",
    );
    expect(screen.getByRole("radio", { name: "Needs fix" })).toBeChecked();
    expect(screen.getByRole("radio", { name: "Unreviewed" })).not.toBeChecked();
    expect(screen.getByRole("radio", { name: "Needs fix" })).toHaveAttribute("name", "video-finding-status");
    await userEvent.click(screen.getByRole("radio", { name: "Intended" }));
    expect(props.onReview).toHaveBeenCalledWith(black, "intended");
    await userEvent.click(screen.getByRole("radio", { name: "Unreviewed" }));
    expect(props.onReview).toHaveBeenCalledWith(black, "");
    await userEvent.click(screen.getByRole("button", { name: "Play from before finding" }));
    expect(props.onPlay).toHaveBeenCalledWith(black);
  });

  it("gives the audio play button its tooltip and disables it when the player failed", () => {
    renderGroups({ selected: 1, canPlay: false });
    const play = screen.getByRole("button", { name: "Play from before finding" });
    expect(play).toBeDisabled();
    expect(play).toHaveAttribute("title", "Plays the movie’s audio mix");
    expect(screen.getByRole("status")).toHaveTextContent("· Audio track 3, channels 1, 2");
  });

  it.each([
    [12, false],
    [13, true],
  ])("%i findings scroll: %s", (count, scrolls) => {
    const findings = Array.from({ length: count }, (_, i) => ({ ...black, firstFrame: i + 1 }));
    renderGroups({ findings });
    expect(screen.getByRole("list", { name: "Video findings" }).hasAttribute("data-scrollable")).toBe(scrolls);
  });
});

describe("a long finding list", () => {
  it("holds one row per entry from its first render, in report order", () => {
    const findings = Array.from({ length: 600 }, (_, i) => ({ ...black, firstFrame: i + 1, frameCount: 1 + (i % 7) }));
    renderGroups({ findings: [...findings, silent] });
    // Counted by class: role queries over thousands of rows are too slow in jsdom.
    const rows = screen.getByRole("list", { name: "Video findings" }).querySelectorAll(".finding-row");
    expect(rows).toHaveLength(600);
    expect(rows[0]).toHaveTextContent("1 frame");
    expect(rows[599]).toHaveTextContent(`${1 + (599 % 7)} frames`);
    expect(screen.getByText("600")).toBeInTheDocument();
  });

  it("has its rows as the list's items, in runs that are not items themselves", () => {
    const findings = Array.from({ length: 45 }, (_, i) => ({
      ...black,
      startSeconds: i,
      firstFrame: i + 1,
      frameCount: 1,
    }));
    renderGroups({ findings });
    const items = within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("listitem");
    expect(items).toHaveLength(45);
    const rows = items.map((item) => within(item).getByRole("button"));
    expect(rows[0]).toHaveAccessibleName("Black picture 00:00:00.000 1 frame");
    expect(rows[44]).toHaveAccessibleName("Black picture 00:00:44.000 1 frame");
  });

  it("moves the pressed row across the list, from one run of rows to another and back", async () => {
    const findings = Array.from({ length: 600 }, (_, i) => ({ ...black, firstFrame: i + 1 }));
    renderGroups({ findings });
    const rows = screen.getByRole("list", { name: "Video findings" }).querySelectorAll(".finding-row");
    const pressed = () => [...rows].flatMap((row, i) => (row.getAttribute("aria-pressed") === "true" ? [i] : []));
    for (const i of [150, 450, 99, 100, 599]) {
      await userEvent.click(rows[i]);
      expect(pressed()).toEqual([i]);
    }
  });
});
