import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { UnlistenFn } from "../shell";
import { fakeShell } from "../test/fakeShell";
import { deferred } from "../test/fixtures";
import { FfmpegHelp } from "./FfmpegHelp";
import { Field } from "./Field";
import { formatBytes } from "./formatBytes";
import { keepSubscription } from "./keepSubscription";
import { TechnicalDetails } from "./TechnicalDetails";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1048575, "1,048,575 B"],
    [1048576, "1.00 MiB"],
    [1024 ** 3 - 1, "1024.00 MiB"],
    [1024 ** 3, "1.00 GiB"],
    [5 * 1024 ** 3 + 512 * 1024 ** 2, "5.50 GiB"],
  ])("%d bytes read %s", (count, text) => {
    expect(formatBytes(count)).toBe(text);
  });
});

describe("Field", () => {
  it.each([
    [null, "—"],
    [undefined, "—"],
    [0, "0"],
    ["", ""],
    ["Present", "Present"],
  ])("value %j shows %j", (value, text) => {
    render(
      <dl>
        <Field label="Channels" value={value} />
      </dl>,
    );
    expect(screen.getByRole("definition")).toHaveTextContent(new RegExp(`^${text}$`));
  });
});

describe("TechnicalDetails", () => {
  it("starts collapsed and keeps the detail's line breaks", async () => {
    const { container } = render(<TechnicalDetails detail={"first line\nsecond line"} />);
    const details = container.querySelector("details")!;
    expect(details.open).toBe(false);
    expect(container.querySelector("pre")!.textContent).toBe("first line\nsecond line");
    await userEvent.click(screen.getByText("Technical details"));
    expect(details.open).toBe(true);
  });
});

describe("FfmpegHelp", () => {
  it("shows the hint for its action", () => {
    render(<FfmpegHelp action="speed" />);
    expect(
      screen.getByText(
        "FFmpeg can speed up scans. Automatic mode selects it when available. Install it, then reopen Moravel QC.",
      ),
    ).toBeInTheDocument();
  });

  it("adds the address line when the guide cannot be opened, and drops it after a later success", async () => {
    let fail = true;
    fakeShell.on("open_ffmpeg_install_help", () => {
      if (fail) throw "No browser is registered.";
      return null;
    });
    render(<FfmpegHelp action="scan" />);
    const button = screen.getByRole("button", { name: "Install FFmpeg" });

    await userEvent.click(button);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Open tarnwell.example/moravel-qc/#install-ffmpeg in your browser.",
    );

    fail = false;
    await userEvent.click(button);
    await expect.poll(() => screen.queryByRole("alert")).toBeNull();
    expect(fakeShell.callsOf("open_ffmpeg_install_help")).toHaveLength(2);
  });
});

describe("keepSubscription", () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ["a cleanup after the listener arrived removes it", false],
    ["a cleanup before the listener arrived removes it on arrival", true],
  ])("%s, once", async (_, cleanupFirst) => {
    const subscription = deferred<UnlistenFn>();
    const remove = vi.fn();
    const onError = vi.fn();
    const cleanup = keepSubscription(subscription.promise, onError);
    if (cleanupFirst) cleanup();
    subscription.resolve(remove);
    await settle();
    expect(remove).toHaveBeenCalledTimes(cleanupFirst ? 1 : 0);
    if (!cleanupFirst) cleanup();
    expect(remove).toHaveBeenCalledTimes(1);
    expect(onError).not.toHaveBeenCalled();
  });

  it("hands a failed subscription to its error handler, and the cleanup still runs", async () => {
    const subscription = deferred<UnlistenFn>();
    const onError = vi.fn();
    const cleanup = keepSubscription(subscription.promise, onError);
    subscription.reject("no bridge");
    await settle();
    expect(onError).toHaveBeenCalledWith("no bridge");
    expect(cleanup).not.toThrow();
  });
});
