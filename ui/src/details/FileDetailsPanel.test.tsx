import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { audioTrack, inspection, picture, videoTrack } from "../test/fixtures";
import type { Inspection } from "../types";
import { FileDetailsPanel } from "./FileDetailsPanel";

function renderPanel(data: Inspection) {
  return render(<FileDetailsPanel inspection={data} expanded onExpandedChange={() => {}} />);
}

// The description shown for a term, inside the block given (the whole panel by default).
function fact(label: string, scope: HTMLElement = document.body): string | null {
  const terms = within(scope).queryAllByText(label, { selector: "dt" });
  if (terms.length === 0) return null;
  expect(terms).toHaveLength(1);
  return terms[0].nextElementSibling!.textContent;
}

const videoBlock = () => screen.getByRole("group", { name: "Video" });
const audioBlock = () => screen.getByRole("group", { name: "Audio" });

describe("FileDetailsPanel file facts", () => {
  it("lists the file facts in order", () => {
    renderPanel(inspection({ fileName: "reel-1.mov", fileBytes: 1048576, durationSeconds: 3725.5, elapsedMs: 12345 }));
    const facts = screen.getByRole("heading", { level: 2, name: "reel-1.mov" }).closest("dl")!;
    expect([...facts.querySelectorAll("dt")].map((dt) => dt.textContent)).toEqual([
      "Filename",
      "Size",
      "Duration",
      "Container",
      "Info",
    ]);
    expect(fact("Size")).toBe("1.00 MiB");
    expect(fact("Duration")).toBe("01:02:05.500");
    expect(fact("Container")).toBe("QuickTime (MOV)");
    expect(fact("Info")).toBe("Opened in 12,345 ms");
  });

  it.each([
    [{ fileBytes: 1048575 }, "Size", "1,048,575 B"],
    [{ durationSeconds: null }, "Duration", "—"],
    [{ brand: null }, "Container", "—"],
    [{ brand: "isom" }, "Container", "isom"],
    [{ brand: "qt  " }, "Container", "qt  "],
  ])("%j gives %s %j", (overrides, label, text) => {
    renderPanel(inspection(overrides));
    expect(fact(label)).toBe(text);
  });
});

describe("FileDetailsPanel video block", () => {
  it("lists the track facts with the picture metadata in table order", () => {
    renderPanel(
      inspection({
        video: videoTrack({
          profile: "ProRes 422 HQ",
          fourcc: "apch",
          width: 3840,
          height: 2160,
          averageFps: 24000 / 1001,
          frameCount: 12345,
          hasTimecode: true,
          picture: picture({
            bitDepth: 10,
            scanType: "interlaced",
            colorPrimaries: 9,
            colorTransfer: 16,
            colorMatrix: 9,
            fullRange: false,
          }),
        }),
      }),
    );
    const block = videoBlock();
    expect([...block.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent])).toEqual(
      [
        ["Codec", "ProRes 422 HQ"],
        ["Codec ID", "apch"],
        ["Resolution", "3840 × 2160"],
        ["Frame rate", "23.976 fps"],
        ["Frames", "12,345"],
        ["Luma bit depth", "10-bit"],
        ["Scan type", "Interlaced"],
        ["Color primaries", "Rec. 2020"],
        ["Transfer characteristic", "PQ (ST 2084)"],
        ["Color matrix", "Rec. 2020 (non-constant luminance)"],
        ["Signal range", "Limited"],
        ["Timecode track", "Present"],
      ],
    );
  });

  it.each([
    [{ profile: null }, "Codec", "apch"],
    [{ profile: null, fourcc: null }, "Codec ID", "—"],
    [{ width: 0 }, "Resolution", "—"],
    [{ height: null }, "Resolution", "—"],
    [{ averageFps: null }, "Frame rate", "—"],
    [{ hasTimecode: false }, "Timecode track", "Absent"],
    [{ picture: picture({ bitDepth: 14 }) }, "Luma bit depth", "14-bit"],
    [{ picture: picture({ colorPrimaries: 22 }) }, "Color primaries", "Code 22"],
    [{ picture: picture({ colorMatrix: 0 }) }, "Color matrix", "Identity (RGB)"],
    [{ picture: picture({ colorTransfer: null }) }, "Transfer characteristic", null],
    [{ picture: picture({ fullRange: null }) }, "Signal range", null],
  ])("%j gives %s %j", (overrides, label, text) => {
    renderPanel(inspection({ video: videoTrack(overrides) }));
    expect(fact(label, videoBlock())).toBe(text);
  });

  it("says when there is no video track", () => {
    renderPanel(inspection({ video: null }));
    expect(within(videoBlock()).getByText("No video track found.")).toHaveClass("muted");
  });
});

describe("FileDetailsPanel audio block", () => {
  it("one track has no heading", () => {
    renderPanel(
      inspection({ audio: [audioTrack({ codec: "aac", sampleRate: 48000, channels: 2, layout: "stereo" })] }),
    );
    const block = audioBlock();
    expect(within(block).queryByRole("heading", { level: 4 })).toBeNull();
    expect([...block.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent])).toEqual(
      [
        ["Codec", "AAC"],
        ["Sample rate", "48,000 Hz"],
        ["Channels", "2"],
        ["Layout", "stereo"],
      ],
    );
  });

  it("two tracks are headed by their numbers, in the received order", () => {
    renderPanel(
      inspection({
        audio: [
          audioTrack({ trackNumber: 3, codec: "lpcm", sampleRate: 0, channels: 0, layout: null }),
          audioTrack({ trackNumber: 2, codec: null, sampleRate: null, channels: null }),
        ],
      }),
    );
    const headings = within(audioBlock()).getAllByRole("heading", { level: 4 });
    expect(headings.map((h) => h.textContent)).toEqual(["Track 3", "Track 2"]);
    const first = headings[0].parentElement!;
    expect(fact("Codec", first)).toBe("lpcm");
    expect(fact("Sample rate", first)).toBe("—");
    expect(fact("Channels", first)).toBe("0");
    expect(fact("Layout", first)).toBe("—");
    const second = headings[1].parentElement!;
    expect(fact("Codec", second)).toBe("—");
    expect(fact("Channels", second)).toBe("—");
  });

  it("says when there are no audio tracks", () => {
    renderPanel(inspection({ audio: [] }));
    expect(within(audioBlock()).getByText("No audio tracks found.")).toHaveClass("muted");
  });
});

describe("FileDetailsPanel disclosure", () => {
  it("reports the user's toggling and shows the file name only while closed", async () => {
    const user = userEvent.setup();
    const changes: boolean[] = [];
    function Root() {
      const [expanded, setExpanded] = useState(true);
      return (
        <FileDetailsPanel
          inspection={inspection({ fileName: "trailer.mov" })}
          expanded={expanded}
          onExpandedChange={(open) => {
            changes.push(open);
            setExpanded(open);
          }}
        />
      );
    }
    render(<Root />);
    const summary = screen.getByText("File details");
    expect(summary.closest("summary")!.textContent).toBe("File details");
    await user.click(summary);
    await expect.poll(() => changes).toEqual([false]);
    expect(summary.closest("summary")!.textContent).toBe("File detailstrailer.mov");
    await user.click(summary);
    await expect.poll(() => changes).toEqual([false, true]);
  });

  it("follows the root without reporting its changes back", async () => {
    const onExpandedChange = vi.fn();
    const data = inspection();
    const { rerender, container } = render(
      <FileDetailsPanel inspection={data} expanded onExpandedChange={onExpandedChange} />,
    );
    rerender(<FileDetailsPanel inspection={data} expanded={false} onExpandedChange={onExpandedChange} />);
    expect(container.querySelector("details")!.open).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(onExpandedChange).not.toHaveBeenCalled();
  });
});
