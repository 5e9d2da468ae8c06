import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { audioTrack, measured, videoTrack } from "../test/fixtures";
import type { AudioTrack, Measurement, VideoTrack } from "../types";
import { defaultDeliverySettings, type DeliverySettings } from "./defaultDeliverySettings";
import { DeliveryChecksPanel } from "./DeliveryChecksPanel";
import { evaluateDelivery } from "./evaluateDelivery";

// Plays the page root's part: holds the settings and re-evaluates on each change.
function Root({
  video = videoTrack(),
  audio = [audioTrack()],
  measurements = null,
  initial = defaultDeliverySettings("off"),
  onChange,
}: {
  video?: VideoTrack | null;
  audio?: AudioTrack[];
  measurements?: Measurement[] | null;
  initial?: DeliverySettings;
  onChange?: (settings: DeliverySettings) => void;
}) {
  const [settings, setSettings] = useState(initial);
  const [expanded, setExpanded] = useState(true);
  return (
    <DeliveryChecksPanel
      settings={settings}
      result={evaluateDelivery(settings, video, audio, measurements)}
      audioTracks={audio}
      expanded={expanded}
      onExpandedChange={setExpanded}
      onSettingsChange={(next) => {
        onChange?.(next);
        setSettings(next);
      }}
    />
  );
}

function tableRows() {
  const table = screen.getByRole("table", { name: "Delivery check results" });
  return within(table)
    .getAllByRole("row")
    .slice(1)
    .map((row) =>
      [within(row).getByRole("rowheader"), ...within(row).getAllByRole("cell")].map((cell) => cell.textContent),
    );
}

function optionTexts(label: string) {
  return within(screen.getByLabelText(label))
    .getAllByRole("option")
    .map((option) => option.textContent);
}

describe("DeliveryChecksPanel", () => {
  it("offers the presets and loudness targets in menu order, with no table until something is required", () => {
    render(<Root />);
    expect(screen.getByRole("region", { name: "Delivery checks" })).toBeInTheDocument();
    expect(optionTexts("Preset")).toEqual([
      "No preset",
      "Custom requirements",
      "Festival ProRes",
      "Source for DCP mastering",
    ]);
    expect(optionTexts("Loudness target")).toEqual(["No loudness target", "EBU R 128", "Custom loudness target"]);
    expect(screen.queryByLabelText("Expected source codec")).toBeNull();
    expect(screen.queryByLabelText("Expected audio layout")).toBeNull();
    expect(screen.queryByText("Picture requirements")).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
  });

  it("custom requirements show every menu in order and the rows follow each change", async () => {
    const user = userEvent.setup();
    render(<Root />);
    await user.selectOptions(screen.getByLabelText("Preset"), "Custom requirements");

    expect(optionTexts("Expected source codec")).toEqual([
      "Any codec",
      "ProRes 422 HQ or 4444",
      "ProRes 422 HQ",
      "ProRes 4444",
      "H.264",
      "HEVC",
    ]);
    expect(optionTexts("Expected frame size")).toEqual([
      "Any frame size",
      "Full HD · 1920 × 1080",
      "UHD · 3840 × 2160",
      "2K Flat · 1998 × 1080",
      "2K Scope · 2048 × 858",
      "4K Flat · 3996 × 2160",
      "4K Scope · 4096 × 1716",
      "Custom frame size",
    ]);
    expect(optionTexts("Expected audio layout")).toEqual([
      "Any audio layout",
      "Stereo (2 channels)",
      "5.1 (6 channels)",
      "7.1 (8 channels)",
      "Stereo or 5.1",
    ]);

    await user.selectOptions(screen.getByLabelText("Expected source codec"), "H.264");
    await user.selectOptions(screen.getByLabelText("Expected frame size"), "Custom frame size");
    const width = screen.getByLabelText("Width (pixels)");
    expect(width).toHaveAttribute("min", "1");
    expect(width).toHaveAttribute("step", "1");
    await user.type(width, "1920");
    expect(tableRows()).toEqual([
      ["Picture codec", "ProRes 422 HQ", "H.264", "Differs"],
      ["Frame size", "1920 × 1080", "Enter width and height", "Couldn’t verify"],
    ]);
    await user.type(screen.getByLabelText("Height (pixels)"), "1080");
    expect(tableRows()[1]).toEqual(["Frame size", "1920 × 1080", "1920 × 1080", "Matches"]);
    const statusCell = within(screen.getByRole("table")).getByText("Differs");
    expect(statusCell).toHaveClass("delivery-differs");
  });

  it("festival hides the codec menu and checks codec and frame rate", async () => {
    const user = userEvent.setup();
    render(<Root video={videoTrack({ averageFps: 29.97 })} />);
    await user.selectOptions(screen.getByLabelText("Preset"), "Festival ProRes");
    expect(screen.queryByLabelText("Expected source codec")).toBeNull();
    expect(
      screen.getByText("Use the festival’s delivery instructions to confirm its requirements."),
    ).toBeInTheDocument();
    expect(screen.getByLabelText("Expected audio layout")).toHaveDisplayValue("Stereo or 5.1");
    expect(tableRows()).toEqual([
      ["Picture codec", "ProRes 422 HQ", "ProRes 422 HQ or 4444", "Matches"],
      ["Frame rate", "29.970 fps", "23.976, 24 or 25 fps", "Differs"],
      ["Audio layout · Track 2", "Stereo · 2 channels", "Stereo or 5.1", "Matches"],
    ]);
  });

  it("the DCP preset names the mastering target", async () => {
    const user = userEvent.setup();
    render(<Root audio={[]} />);
    await user.selectOptions(screen.getByLabelText("Preset"), "Source for DCP mastering");
    expect(
      screen.getByText(
        "Compare this source movie with your mastering target. The finished DCP needs its own package check.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByLabelText("Target frame size")).toHaveDisplayValue("2K Flat · 1998 × 1080");
    expect(tableRows()).toEqual([
      ["DCP picture format", "ProRes 422 HQ", "JPEG 2000 in MXF", "Mastering target"],
      ["Source frame size", "1920 × 1080", "1998 × 1080", "Differs"],
      ["Audio layout", "No audio tracks", "5.1 (6 channels)", "Differs"],
    ]);
    expect(within(screen.getByRole("table")).getByText("Mastering target")).toHaveClass("delivery-reference");
  });

  it("a preset change resets the requirement and keeps the track and loudness settings", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const initial: DeliverySettings = {
      ...defaultDeliverySettings("custom"),
      codec: "hevc",
      size: "custom",
      width: "1",
      height: "2",
      picture: { bitDepth: "12" },
      audioLayout: "surround71",
      audioTrack: 3,
      loudness: "custom",
      targetLufs: "-16",
      toleranceLu: "1",
      peakLimitDbtp: "-2",
    };
    render(<Root initial={initial} onChange={onChange} />);
    await user.selectOptions(screen.getByLabelText("Preset"), "Festival ProRes");
    expect(onChange).toHaveBeenLastCalledWith({
      ...initial,
      preset: "festival",
      codec: "festival",
      size: "any",
      width: "",
      height: "",
      picture: {},
      audioLayout: "stereoOrSurround",
    });
  });

  it("picture requirements offer Any and each field's values", async () => {
    const user = userEvent.setup();
    render(<Root video={videoTrack({ picture: { ...videoTrack().picture, colorPrimaries: 22 } })} />);
    await user.selectOptions(screen.getByLabelText("Preset"), "Custom requirements");
    const disclosure = screen.getByText("Picture requirements").closest("details")!;
    expect(disclosure.open).toBe(false);
    await user.click(screen.getByText("Picture requirements"));
    expect(
      screen.getByText(
        "These checks use the file’s metadata. Missing or conflicting values appear as couldn’t verify.",
      ),
    ).toBeVisible();
    expect(optionTexts("Expected luma bit depth")).toEqual(["Any", "8-bit", "10-bit", "12-bit", "16-bit"]);
    expect(optionTexts("Expected scan type")).toEqual(["Any", "Progressive", "Interlaced"]);
    expect(optionTexts("Expected signal range")).toEqual(["Any", "Limited", "Full"]);
    for (const label of ["Expected color primaries", "Expected transfer characteristic", "Expected color matrix"]) {
      expect(screen.getByLabelText(label)).toBeInTheDocument();
    }
    await user.selectOptions(screen.getByLabelText("Expected color primaries"), "DCI-P3");
    expect(tableRows()).toEqual([["Color primaries", "Code 22", "DCI-P3", "Differs"]]);
    await user.selectOptions(screen.getByLabelText("Expected color primaries"), "Any");
    expect(screen.queryByRole("table")).toBeNull();
  });

  it("custom loudness fields start from the EBU values and read what is typed", async () => {
    const user = userEvent.setup();
    render(<Root measurements={[measured(2, -23.2, -1)]} />);
    await user.selectOptions(screen.getByLabelText("Loudness target"), "Custom loudness target");
    expect(screen.getByLabelText("Integrated target (LUFS)")).toHaveValue(-23);
    expect(screen.getByLabelText("Tolerance (LU)")).toHaveAttribute("min", "0");
    expect(screen.getByLabelText("True peak limit (dBTP)")).toHaveValue(-1);
    expect(tableRows()).toEqual([
      ["Integrated loudness · Track 2", "-23.20 LUFS", "-23 LUFS ± 0.2 LU", "Matches"],
      ["True peak · Track 2", "-1.00 dBTP", "≤ -1 dBTP", "Matches"],
    ]);
    await user.clear(screen.getByLabelText("Tolerance (LU)"));
    await user.type(screen.getByLabelText("Tolerance (LU)"), "-0.1");
    expect(tableRows()[0]).toEqual([
      "Integrated loudness · Track 2",
      "-23.20 LUFS",
      "Enter a target and a nonnegative tolerance",
      "Couldn’t verify",
    ]);
    await user.clear(screen.getByLabelText("True peak limit (dBTP)"));
    expect(tableRows()[1]).toEqual(["True peak · Track 2", "-1.00 dBTP", "Enter a true peak limit", "Couldn’t verify"]);
  });

  it("asks for the delivery track only with two tracks and something to check on it", async () => {
    const user = userEvent.setup();
    const audio = [audioTrack(), audioTrack({ trackNumber: 3, channels: 6, layout: "5.1" })];
    render(<Root audio={audio} measurements={[measured(3, -24)]} />);
    expect(screen.queryByLabelText("Delivery audio track")).toBeNull();
    await user.selectOptions(screen.getByLabelText("Loudness target"), "EBU R 128");
    expect(optionTexts("Delivery audio track")).toEqual([
      "Select a track",
      "Track 2 · Stereo · 2 channels",
      "Track 3 · 5.1 · 6 channels",
    ]);
    expect(tableRows()).toEqual([
      ["Integrated loudness", "Select the delivery track", "-23 LUFS ± 0.2 LU", "Couldn’t verify"],
      ["True peak", "Select the delivery track", "≤ -1 dBTP", "Couldn’t verify"],
    ]);
    await user.selectOptions(screen.getByLabelText("Delivery audio track"), "Track 3 · 5.1 · 6 channels");
    expect(tableRows()[0]).toEqual(["Integrated loudness · Track 3", "-24.00 LUFS", "-23 LUFS ± 0.2 LU", "Differs"]);
    expect(tableRows()[1]).toEqual(["True peak · Track 3", "-3.00 dBTP", "≤ -1 dBTP", "Matches"]);
    await user.selectOptions(screen.getByLabelText("Delivery audio track"), "Select a track");
    expect(tableRows()[0][0]).toBe("Integrated loudness");

    await user.selectOptions(screen.getByLabelText("Loudness target"), "No loudness target");
    expect(screen.queryByLabelText("Delivery audio track")).toBeNull();
    await user.selectOptions(screen.getByLabelText("Preset"), "Custom requirements");
    expect(screen.queryByLabelText("Delivery audio track")).toBeNull();
    await user.selectOptions(screen.getByLabelText("Expected audio layout"), "Stereo (2 channels)");
    expect(screen.getByLabelText("Delivery audio track")).toBeInTheDocument();
  });

  it("closing the panel reports it and shows what is required beside the heading", async () => {
    const user = userEvent.setup();
    render(<Root initial={{ ...defaultDeliverySettings("festival"), loudness: "ebu" }} />);
    const heading = screen.getByRole("heading", { name: "Delivery checks" });
    const disclosure = heading.closest("details")!;
    expect(disclosure.open).toBe(true);
    expect(screen.queryByText("Festival ProRes · EBU R 128")).toBeNull();
    await user.click(heading);
    await expect.poll(() => disclosure.open).toBe(false);
    expect(await screen.findByText("Festival ProRes · EBU R 128")).toHaveClass("collapsed-detail");
    await user.click(heading);
    await expect.poll(() => screen.queryByText("Festival ProRes · EBU R 128")).toBeNull();
  });

  it("follows the root's expanded flag", () => {
    const props = {
      settings: defaultDeliverySettings("off"),
      result: evaluateDelivery(defaultDeliverySettings("off"), null, [], null),
      audioTracks: [],
      onExpandedChange: vi.fn(),
      onSettingsChange: vi.fn(),
    };
    const { rerender, container } = render(<DeliveryChecksPanel {...props} expanded />);
    rerender(<DeliveryChecksPanel {...props} expanded={false} />);
    expect(container.querySelector("details")!.open).toBe(false);
    expect(container.querySelector(".collapsed-detail")).toBeNull();
  });
});
