// The real bridge module against a stand-in for WebKit's message handler.
import { afterEach, describe, expect, test, vi } from "vitest";

type Shell = typeof import("./shell");
type Posted = Record<string, unknown>;

async function loadShell(answer?: (message: Posted) => Promise<unknown>): Promise<{ shell: Shell; posted: Posted[] }> {
  const posted: Posted[] = [];
  vi.resetModules();
  delete window.__qcShell;
  if (answer) {
    window.webkit = {
      messageHandlers: {
        qc: {
          // As the host answers: the JSON text of the value.
          postMessage: async (message: unknown) => {
            posted.push(message as Posted);
            return JSON.stringify(await answer(message as Posted));
          },
        },
      },
    };
  } else {
    delete window.webkit;
  }
  return { shell: await vi.importActual<Shell>("./shell"), posted };
}

afterEach(() => {
  delete window.webkit;
  delete window.__qcShell;
});

describe("outside the shell", () => {
  test("says so, and nothing subscribes", async () => {
    const { shell } = await loadShell();
    expect(shell.isInShell()).toBe(false);
    expect(window.__qcShell).toBeUndefined();
    await expect(shell.invoke("open_movie")).rejects.toBe("Moravel QC’s host is not available in this browser.");
    await expect(shell.listen("qc-check-for-updates", () => {})).rejects.toBeTypeOf("string");
    await expect(shell.onDragDropEvent(() => {})).rejects.toBe("Dropped files reach the page only inside Moravel QC.");
  });
});

describe("inside the shell", () => {
  test("invokes with channels as numbers and hands back the host's plain error text", async () => {
    const { shell, posted } = await loadShell(async (message) => {
      if (message.command === "scan_movie") throw new Error("Open a movie first.");
      return { ok: true };
    });
    const channel = new shell.Channel<number>();
    await expect(shell.invoke("identify_movie", { progress: channel })).resolves.toEqual({ ok: true });
    expect(posted[0]).toEqual({
      kind: "invoke",
      command: "identify_movie",
      args: { progress: { __channel: channel.id } },
    });
    await expect(shell.invoke("scan_movie", { method: "automatic" })).rejects.toBe("Open a movie first.");
  });

  test("hands back each reply as the value its JSON text holds", async () => {
    const replies: Record<string, unknown> = {
      open_movie: { inspection: { fileName: "a.mov" }, playbackKey: "movie-1" },
      identify_movie: '{"not": "parsed twice"}',
      scan_movie: null,
      prepare_playback: 0,
    };
    const { shell } = await loadShell(async (message) => replies[message.command as string]);
    for (const [command, value] of Object.entries(replies)) await expect(shell.invoke(command)).resolves.toEqual(value);
  });

  test("delivers a channel's messages as the host pushes them, and nothing once closed", async () => {
    const { shell } = await loadShell(async () => null);
    const seen: number[] = [];
    const channel = new shell.Channel<number>((m) => seen.push(m));
    const push = (index: number, message: number) =>
      window.__qcShell!.push({ kind: "channel", id: channel.id, index, message });
    push(0, 10);
    push(1, 11);
    push(2, 12);
    expect(seen).toEqual([10, 11, 12]);
    channel.close();
    push(3, 13);
    expect(seen).toEqual([10, 11, 12]);
  });

  test("passes events and drops to their listeners, and unlistens with the last one", async () => {
    const { shell, posted } = await loadShell(async () => null);
    const updates: unknown[] = [];
    const drops: unknown[] = [];
    const stop = await shell.listen("qc-check-for-updates", (payload) => updates.push(payload));
    await shell.onDragDropEvent((event) => drops.push(event));
    window.__qcShell!.push({ kind: "event", event: "qc-check-for-updates", payload: null });
    window.__qcShell!.push({ kind: "event", event: "qc-third-party-licenses", payload: null });
    window.__qcShell!.push({ kind: "dragDrop", event: { type: "drop", paths: ["/a.mov"] } });
    expect(updates).toEqual([null]);
    expect(drops).toEqual([{ type: "drop", paths: ["/a.mov"] }]);
    stop();
    window.__qcShell!.push({ kind: "event", event: "qc-check-for-updates", payload: null });
    expect(updates).toEqual([null]);
    expect(posted).toEqual([
      { kind: "listen", event: "qc-check-for-updates" },
      { kind: "unlisten", event: "qc-check-for-updates" },
    ]);
  });

  test("asks the host for the version and a playback key's address", async () => {
    const { shell, posted } = await loadShell(async (m) =>
      m.kind === "appVersion" ? "0.4.0" : `http://127.0.0.1:5/t/${String(m.key)}`,
    );
    await expect(shell.getVersion()).resolves.toBe("0.4.0");
    await expect(shell.mediaUrl("movie-2")).resolves.toBe("http://127.0.0.1:5/t/movie-2");
    expect(posted).toEqual([{ kind: "appVersion" }, { kind: "mediaUrl", key: "movie-2" }]);
  });
});
