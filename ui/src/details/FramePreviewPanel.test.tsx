import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { audioTrack, videoTrack } from "../test/fixtures";
import type { AudioTrack, DecodedFrame, FrameSample, VideoTrack } from "../types";
import { FramePreviewPanel } from "./FramePreviewPanel";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

function frame(overrides: Partial<DecodedFrame> = {}): DecodedFrame {
  return {
    frameNumber: 1234,
    mediaSeconds: 51.469,
    width: 3840,
    height: 2160,
    chroma: "4:2:2",
    outputBits: 10,
    colorCodes: [1, 1, 1],
    lumaMin: 64,
    lumaMax: 940,
    decodeMs: 18,
    preview: PNG,
    ...overrides,
  };
}

function renderPanel({
  video = videoTrack(),
  audio = [audioTrack()],
  busy = false,
  sampling = false,
  onPreview = () => {},
}: {
  video?: VideoTrack;
  audio?: AudioTrack[];
  busy?: boolean;
  sampling?: boolean;
  onPreview?: () => void;
} = {}) {
  return render(
    <FramePreviewPanel video={video} audio={audio} busy={busy} sampling={sampling} onPreview={onPreview} />,
  );
}

describe("FramePreviewPanel", () => {
  it("before a preview shows only the header: no count line, no stills", () => {
    renderPanel();
    expect(screen.getByRole("heading", { level: 3, name: "Frame preview" })).toBeInTheDocument();
    expect(screen.getByText("Shows up to three stills for a quick look at the picture.")).toHaveClass("muted");
    expect(screen.queryByText(/previews ready/)).toBeNull();
    expect(screen.queryByRole("figure")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("the button calls onPreview and is disabled while busy", async () => {
    const onPreview = vi.fn();
    const { rerender } = renderPanel({ onPreview });
    await userEvent.click(screen.getByRole("button", { name: "Preview frames" }));
    expect(onPreview).toHaveBeenCalledTimes(1);
    rerender(<FramePreviewPanel video={videoTrack()} audio={[]} busy sampling onPreview={onPreview} />);
    expect(screen.getByRole("button", { name: "Preview frames" })).toBeDisabled();
    expect(screen.getByRole("status")).toHaveTextContent("Preparing previews…");
  });

  it("shows each still with its decode facts and counts those that decoded", () => {
    const samples: FrameSample[] = [
      { targetSeconds: 0, outcome: { Ok: frame({ frameNumber: 0, mediaSeconds: 0 }) } },
      { targetSeconds: 51.5, outcome: { Err: "Frame 1,235 could not be decoded:\ntruncated slice" } },
      { targetSeconds: 103, outcome: { Ok: frame({ mediaSeconds: 102.96 }) } },
    ];
    renderPanel({ video: videoTrack({ samples }) });

    expect(screen.getByText("2 of 3 previews ready")).toHaveClass("muted");
    const images = screen.getAllByRole("img");
    expect(images.map((img) => img.getAttribute("alt"))).toEqual([
      "Decoded frame at 00:00:00.000",
      "Decoded frame at 00:01:42.960",
    ]);
    expect(images[0]).toHaveAttribute("src", PNG);

    const still = images[1].closest("figure")!;
    expect(within(still).getByText("00:01:42.960").tagName).toBe("STRONG");
    expect(within(still).getByText("Frame 1,234")).toBeInTheDocument();
    const facts = [...still.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent]);
    expect(facts).toEqual([
      ["Decoded size", "3840 × 2160"],
      ["Output", "4:2:2 · 10-bit"],
      ["Luma min–max", "64–940"],
      ["Decode", "18 ms"],
      ["Colour codes (P/T/M)", "1 / 1 / 1"],
    ]);

    const failed = screen.getByText("The frame preview is unavailable.").parentElement!;
    expect(within(failed).getByText("00:00:51.500").tagName).toBe("STRONG");
    expect(within(failed).getByText("Technical details")).toBeInTheDocument();
    expect(failed.querySelector("pre")!.textContent).toBe("Frame 1,235 could not be decoded:\ntruncated slice");
  });

  it("shows the peaks of each audio sample and the failure of one that could not be read", () => {
    const audio = [
      audioTrack({ trackNumber: 2, sample: { Ok: { mediaSeconds: 1.5, frames: 1024, peaks: [0.5, 0.12345, 0] } } }),
      audioTrack({ trackNumber: 3, sample: null }),
      audioTrack({ trackNumber: 4, sample: { Err: "Audio sample 1 lies outside the file." } }),
    ];
    renderPanel({ audio });
    expect(screen.getByText("Audio sample at 00:00:01.500 · Channel peaks 0.5000 / 0.1235 / 0.0000")).toHaveClass(
      "muted",
    );
    expect(screen.getAllByText(/Audio sample at/)).toHaveLength(1);
    const failure = screen.getByText("The audio sample is unavailable.");
    expect(failure).toHaveClass("error");
    expect(failure.parentElement!.querySelector("pre")!.textContent).toBe("Audio sample 1 lies outside the file.");
  });
});
