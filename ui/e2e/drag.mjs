// Real drags onto the application: our drag source window and the X pointer moved by xdotool.
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { buildDir } from "./harness.mjs";

export const dragSourceBinary = join(buildDir, "bin", "moravel_qc_drag_source");

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export function xdotool(...args) {
  return execFileSync("xdotool", args.map(String), { encoding: "utf8" });
}

// Starts the drag source for the given paths and waits for its window to be on screen.
// Gives { center, lines, mark(), waitLine(text, timeoutMs, from), stop() }.
export async function startDragSource(paths, timeoutMs = 10000) {
  if (!existsSync(dragSourceBinary)) throw new Error(`build the drag source first: ${dragSourceBinary}`);
  const child = spawn(dragSourceBinary, paths, { stdio: ["ignore", "pipe", "pipe"] });
  const lines = [];
  let errors = "";
  let pending = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    const parts = pending.split("\n");
    pending = parts.pop();
    lines.push(...parts);
  });
  child.stderr.on("data", (chunk) => (errors += chunk));
  const stopOnExit = () => child.kill("SIGKILL");
  process.on("exit", stopOnExit);

  const source = {
    lines,
    mark: () => lines.length,
    // The first line from index `from` on that starts with `text`, or null after the wait.
    async waitLine(text, waitMs, from = 0) {
      const end = Date.now() + waitMs;
      for (;;) {
        const line = lines.slice(from).find((l) => l.startsWith(text));
        if (line !== undefined) return line;
        if (Date.now() > end || child.exitCode !== null) return null;
        await pause(20);
      }
    },
    stop() {
      child.kill("SIGTERM");
      process.off("exit", stopOnExit);
    },
  };
  const ready = await source.waitLine("ready ", timeoutMs);
  if (!ready) {
    source.stop();
    throw new Error(`the drag source did not show its window: ${errors || lines.join("\n")}`);
  }
  const [x, y, width, height] = ready.split(" ").slice(1).map(Number);
  source.center = { x: x + Math.floor(width / 2), y: y + Math.floor(height / 2) };
  return source;
}

// The on-screen rectangle of the one visible window with this exact title.
export function windowRect(title) {
  const ids = xdotool("search", "--onlyvisible", "--name", `^${title}$`).trim().split("\n").filter(Boolean);
  if (ids.length !== 1) throw new Error(`expected one window titled “${title}”, found ${ids.length}`);
  const geometry = Object.fromEntries(
    xdotool("getwindowgeometry", "--shell", ids[0])
      .trim()
      .split("\n")
      .map((l) => l.split("=")),
  );
  return {
    x: Number(geometry.X),
    y: Number(geometry.Y),
    width: Number(geometry.WIDTH),
    height: Number(geometry.HEIGHT),
  };
}

// Moves the pointer in small steps with short pauses, as a hand would: XDND sends one
// position at a time and waits for its answer, so a jump could be seen as one motion or none.
export async function glide(from, to, steps = 30, stepMs = 20) {
  for (let i = 1; i <= steps; i++) {
    xdotool(
      "mousemove",
      Math.round(from.x + ((to.x - from.x) * i) / steps),
      Math.round(from.y + ((to.y - from.y) * i) / steps),
    );
    await pause(stepMs);
  }
  return to;
}

// Nudges the pointer around `at` while `waiting` (a promise, such as a wait inside the page)
// is pending: its value, or null when it failed.
export async function wiggleWhile(at, waiting) {
  let settled = false;
  const result = waiting
    .then(
      (value) => value,
      () => null,
    )
    .finally(() => (settled = true));
  for (let i = 0; !settled; i++) {
    xdotool("mousemove", at.x + (i % 2 ? 2 : -2), at.y);
    await pause(50);
  }
  return result;
}

// Nudges the pointer around `at` until `check` gives a value (a destination hears of the
// drag only when the pointer moves), or null after the wait.
export async function wiggleUntil(at, check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (let i = 0; ; i++) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) return null;
    xdotool("mousemove", at.x + (i % 2 ? 2 : -2), at.y);
    await pause(50);
  }
}
