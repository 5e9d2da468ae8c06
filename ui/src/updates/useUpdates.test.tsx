import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, Update } from "../shell";
import { fakeShell } from "../test/fakeShell";
import { lastCheckKey, updateCheckKey } from "./settings";
import { UpdateNotice } from "./UpdateNotice";
import { updateMessage } from "./updateStatus";
import { useUpdates } from "./useUpdates";

const hour = 3_600_000;
const now = Date.UTC(2026, 11, 14, 12);

function release(version = "0.5.0", body = "Faster scans.") {
  const update = {
    version,
    currentVersion: "0.4.0",
    body,
    closed: 0,
    events: [] as DownloadEvent[],
    fail: false,
    async downloadAndInstall(onEvent?: (event: DownloadEvent) => void) {
      for (const event of update.events) onEvent?.(event);
      if (update.fail) throw "signature mismatch";
    },
    async close() {
      update.closed += 1;
    },
  };
  return update;
}

let checks: number;
function answerChecks(result: () => Promise<Update | null>) {
  fakeShell.checkResult = () => {
    checks += 1;
    return result();
  };
}

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function mount(ready: boolean | Promise<boolean> = true) {
  fakeShell.on("update_channel_ready", () => ready);
  const hook = renderHook(() => useUpdates());
  await flush();
  return hook;
}

beforeEach(() => {
  vi.useFakeTimers({ now, toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "Date"] });
  window.localStorage.clear();
  checks = 0;
  answerChecks(async () => null);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("useUpdates", () => {
  it("with a blank key opens on the menu with the signed-releases sentence and never checks", async () => {
    const { result } = await mount(false);
    act(() => fakeShell.emit("qc-check-for-updates"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(25 * hour);
    });
    expect(result.current.open).toBe(true);
    expect(updateMessage(result.current.ready, result.current.status)).toBe(
      "In-app updates are available in signed releases.",
    );
    expect(checks).toBe(0);
  });

  it("holds a menu request until readiness is known, then reports the running version", async () => {
    let answer: (ready: boolean) => void = () => {};
    const { result } = await mount(new Promise<boolean>((resolve) => (answer = resolve)));
    act(() => fakeShell.emit("qc-check-for-updates"));
    expect(updateMessage(result.current.ready, result.current.status)).toBe("Checking this build’s update settings…");
    await act(async () => answer(true));
    await flush();
    expect(checks).toBe(1);
    expect(updateMessage(result.current.ready, result.current.status)).toBe(
      "You’re up to date. Moravel QC 0.4.0 is the latest version.",
    );
    expect(window.localStorage.getItem(lastCheckKey)).toBe(String(now));
  });

  it.each([
    ["missing", null, 1],
    ["in the future", String(now + hour), 1],
    ["not a number", "soon", 1],
    ["an hour ago", String(now - hour), 0],
    ["25 hours ago", String(now - 25 * hour), 1],
  ])("checks 10 s after start when the last check is %s", async (_, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(lastCheckKey, stored);
    const { result } = await mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(9_999);
    });
    expect(checks).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(checks).toBe(expected);
    // An automatic check that finds nothing leaves the notice closed and the status idle.
    expect(result.current.open).toBe(false);
    expect(result.current.status.kind).toBe("idle");
  });

  it("fires hourly and checks once 24 hours have passed", async () => {
    window.localStorage.setItem(lastCheckKey, String(now - 23.5 * hour));
    await mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(checks).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(hour);
    });
    expect(checks).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(hour);
    });
    expect(checks).toBe(1);
  });

  it("runs no automatic check when switched off, but the menu still checks", async () => {
    window.localStorage.setItem(updateCheckKey, "off");
    const { result } = await mount();
    expect(result.current.automatic).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30 * hour);
    });
    expect(checks).toBe(0);
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    expect(checks).toBe(1);
  });

  it("starts no second check while one runs; the menu makes the running one report", async () => {
    let finish: (update: Update | null) => void = () => {};
    answerChecks(() => new Promise((resolve) => (finish = resolve)));
    const { result } = await mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    expect(checks).toBe(1);
    await act(async () => finish(null));
    await flush();
    expect(result.current.status).toEqual({ kind: "current", version: "0.4.0" });
  });

  it("gives up a check after 15 s", async () => {
    answerChecks(() => new Promise(() => {}));
    const { result } = await mount();
    act(() => fakeShell.emit("qc-check-for-updates"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(14_999);
    });
    expect(result.current.status.kind).toBe("checking");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(result.current.status).toEqual({
      kind: "error",
      message: "Couldn’t check for updates. Verify your connection and try again.",
    });
    expect(console.warn).toHaveBeenCalledWith("QC update check failed", expect.anything());
  });

  it("keeps working when storage refuses writes", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    const { result } = await mount();
    act(() => result.current.setAutomatic(false));
    expect(result.current.automatic).toBe(false);
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    expect(result.current.status.kind).toBe("current");
  });

  it("downloads with a progress figure, installs and restarts", async () => {
    const update = release();
    const seen: string[] = [];
    answerChecks(async () => update);
    const { result } = await mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(result.current.open).toBe(true);
    expect(result.current.status.kind).toBe("available");
    const events: DownloadEvent[] = [
      { event: "Started", data: { contentLength: 200 } },
      { event: "Progress", data: { chunkLength: 50 } },
      { event: "Progress", data: { chunkLength: 500 } },
      { event: "Finished" },
    ];
    // The host's events arrive one at a time; the test lets each through and reads the notice.
    const gates: (() => void)[] = [];
    update.downloadAndInstall = async (onEvent) => {
      for (const event of events) {
        await new Promise<void>((resolve) => gates.push(resolve));
        onEvent?.(event);
      }
    };
    act(() => result.current.install(false));
    for (let i = 0; i < events.length; i += 1) {
      await flush();
      await act(async () => gates.shift()?.());
      seen.push(updateMessage(true, result.current.status));
    }
    await flush();
    expect(fakeShell.relaunched).toBe(1);
    expect(update.closed).toBe(1);
    expect(result.current.status).toEqual({ kind: "installing", version: "0.5.0", fraction: 1 });
    expect(updateMessage(true, result.current.status)).toBe("Installing Moravel QC 0.5.0…");
    expect(seen).toEqual([
      "Downloading Moravel QC 0.5.0… 0%",
      "Downloading Moravel QC 0.5.0… 25%",
      // Capped at the whole: the figure then reads as installing.
      "Installing Moravel QC 0.5.0…",
      "Installing Moravel QC 0.5.0…",
    ]);
  });

  it("shows no percentage while the total length is unknown", async () => {
    const update = release();
    update.downloadAndInstall = async (onEvent) => {
      onEvent?.({ event: "Started", data: {} });
      onEvent?.({ event: "Progress", data: { chunkLength: 10 } });
      await new Promise(() => {});
    };
    answerChecks(async () => update);
    const { result } = await mount();
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    act(() => result.current.install(false));
    await flush();
    expect(result.current.installing).toBe(true);
    expect(updateMessage(true, result.current.status)).toBe("Downloading Moravel QC 0.5.0…");
  });

  it("says so when an install fails, and stays installed when only the restart fails", async () => {
    const update = release();
    update.fail = true;
    answerChecks(async () => update);
    const { result } = await mount();
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    await act(async () => result.current.install(false));
    await flush();
    expect(result.current.status).toEqual({
      kind: "error",
      message: "Couldn’t install the update. Check for updates to try again.",
    });
    expect(update.closed).toBe(1);

    // A finished install whose restart fails can be restarted again.
    const second = release();
    answerChecks(async () => second);
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    fakeShell.relaunchError = "exec failed";
    await act(async () => result.current.install(false));
    await flush();
    expect(result.current.status).toEqual({ kind: "installed", version: "0.5.0" });
    fakeShell.relaunchError = null;
    await act(async () => result.current.install(false));
    await flush();
    expect(fakeShell.relaunched).toBe(2);
  });

  it("does not install while the page runs a task", async () => {
    const update = release();
    answerChecks(async () => update);
    const { result } = await mount();
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    await act(async () => result.current.install(true));
    expect(result.current.status.kind).toBe("available");
  });
});

describe("UpdateNotice", () => {
  it("offers the release, disables restarting during a task, and dismisses", async () => {
    vi.useRealTimers();
    const user = userEvent.setup();
    const update = release();
    answerChecks(async () => update);
    fakeShell.on("update_channel_ready", () => true);
    function Page({ busy }: { busy: boolean }) {
      const controller = useUpdates();
      return controller.open ? <UpdateNotice controller={controller} inspectionBusy={busy} /> : null;
    }
    const { rerender } = render(<Page busy={true} />);
    await act(async () => {});
    act(() => fakeShell.emit("qc-check-for-updates"));
    const notice = await screen.findByRole("complementary", { name: "App updates" });
    // The notice opens on "Checking for updates…"; the release follows the check's answer.
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent("Moravel QC 0.5.0 is ready to install."));
    expect(screen.getByText("What’s new")).toBeInTheDocument();
    expect(screen.getByText("Finish or cancel the current inspection to restart.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Restart to update" })).toBeDisabled();
    expect(screen.getByRole("checkbox", { name: "Check for updates automatically" })).toBeChecked();
    rerender(<Page busy={false} />);
    expect(screen.getByRole("button", { name: "Restart to update" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "Later" }));
    expect(notice).not.toBeInTheDocument();
    expect(update.closed).toBe(1);
  });
});

describe("the notice in view", () => {
  function Notice() {
    const controller = useUpdates();
    return controller.open ? <UpdateNotice controller={controller} inspectionBusy={false} /> : null;
  }
  // jsdom has no layout: the stub records which element the page asks to bring into view.
  let shown: Element[];
  beforeEach(() => {
    shown = [];
    HTMLElement.prototype.scrollIntoView = vi.fn(function (this: HTMLElement) {
      shown.push(this);
    });
  });
  afterEach(() => {
    delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  it("comes into view for a check asked for from the menu, with its answer", async () => {
    fakeShell.on("update_channel_ready", () => true);
    window.localStorage.setItem(lastCheckKey, String(now));
    render(<Notice />);
    await flush();
    act(() => fakeShell.emit("qc-check-for-updates"));
    await flush();
    await flush();
    const notice = screen.getByRole("complementary", { name: "App updates" });
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.every((element) => element === notice)).toBe(true);
  });

  it("leaves the page where it is for an update the automatic check found", async () => {
    fakeShell.on("update_channel_ready", () => true);
    answerChecks(async () => release());
    render(<Notice />);
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    await flush();
    expect(screen.getByRole("button", { name: "Restart to update" })).toBeInTheDocument();
    expect(shown).toEqual([]);
  });
});
