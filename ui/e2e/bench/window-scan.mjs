// The window against the command line, and the page with a large report, in the real window.
// 1. A scan in the window, from the click on "Scan movie" to the results painted, against
//    `qc-engine scan` with the same method on the same movie, in alternating turns (goal:
//    window ≤ 1.05 × command), with the CPU time of each.
// 2. With the 3,000-finding report: from the first finding row to the last one present, and
//    choosing five rows across the list as a user does (scrolled to, read, pointed at, pressed),
//    from the click to the row shown pressed and painted.
// 3. Opening a movie: from the drop (as from the open dialog's answer) and from the host's reply
//    to the File details painted.
// Usage: node e2e/bench/window-scan.mjs QC_ENGINE MANY_FINDINGS_MOVIE HEVC_MOVIE PRORES_PCM_MOVIE
import { spawn } from "node:child_process";
import { rmSync, symlinkSync } from "node:fs";
import { basename, resolve } from "node:path";
import { launchApp, pageReady, stopAll } from "../harness.mjs";
import { buttonReady, cpuSeconds, loadAverage, median, processTree, untilInPage } from "./inPage.mjs";

const [engine, manyMovie, hevcMovie, proresMovie] = process.argv.slice(2);
// One turn of either side can run a tenth slower or faster on a shared machine: the medians of
// seven turns put one tree anywhere from 1.00 to 1.10, and the engine's own time, not the
// window's, made the difference.
const turns = Number(process.env.BENCH_TURNS ?? 15);
const method = process.env.BENCH_SCAN_METHOD ?? "automatic";

// Wall and CPU seconds of one command-line scan (GNU time: the command and what it waited for).
function commandScan(path) {
  return new Promise((resolve, reject) => {
    const child = spawn("/usr/bin/time", ["-f", "%e %U %S", engine, "scan", "--method", method, path], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let text = "";
    let report = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => (report += chunk));
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => (text = (text + chunk).slice(-4096)));
    child.on("error", reject);
    child.on("exit", (code) => {
      if (code !== 0) return reject(new Error(`qc-engine scan failed (${code}): ${text.slice(-500)}`));
      const [wall, user, system] = text.trim().split("\n").at(-1).split(" ").map(Number);
      // The engine's own time for the scan, as the report gives it.
      let engineMs = null;
      try {
        engineMs = JSON.parse(report).elapsedMs ?? null;
      } catch {
        // Not a report: the ratio stands without it.
      }
      resolve({ wall, cpu: user + system, engineMs });
    });
  });
}

const clickScan = `[...document.querySelectorAll("button")].find((b) => b.textContent === "Scan movie").click();`;

// Clicks "Scan movie" and times, inside the page, the results painted; also when the first and
// the last finding row (of `expected`) appeared.
async function windowScan(driver, expected) {
  await driver.manage().setTimeouts({ script: 900000 });
  return driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const expected = arguments[0];
    const times = { firstRow: null, allRows: null };
    const heading = () => document.getElementById("timeline-heading")?.textContent;
    let start;
    // A scan after another one first takes the earlier results off the screen.
    let cleared = heading() !== "Scan results";
    const observer = new MutationObserver(() => {
      if (heading() !== "Scan results") cleared = true;
      if (!cleared || heading() !== "Scan results") return;
      const rows = document.getElementsByClassName("finding-row").length;
      if (rows > 0 && times.firstRow === null) times.firstRow = performance.now() - start;
      if (rows < expected) return;
      times.allRows = performance.now() - start;
      observer.disconnect();
      // After the frame that shows them.
      requestAnimationFrame(() => setTimeout(() => {
        const { reply, ...rest } = times;
        done({ ms: performance.now() - start, ...rest, ...reply() });
      }));
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    // The scan's reply as it reaches the page, with the engine's own time for the scan.
    if (!window.__scanReplies) {
      const handler = window.webkit.messageHandlers.qc;
      // WebKit makes this object anew once nothing holds it, and the wrapper below would go with it.
      window.__qcScanHandler = handler;
      const post = handler.postMessage.bind(handler);
      window.__scanReplies = [];
      handler.postMessage = (message) => post(message).then((reply) => {
        if (message.command === "scan_movie") {
          const at = performance.now();
          window.__scanReplies.push({ at, engineMs: JSON.parse(reply)?.report?.elapsedMs ?? null });
        }
        return reply;
      });
    }
    window.__scanReplies.length = 0;
    times.reply = () => {
      const reply = window.__scanReplies[0];
      return reply ? { replyAt: reply.at - start, engineMs: reply.engineMs } : {};
    };
    start = performance.now();
    ${clickScan}
  `,
    expected,
  );
}

function treeCpu(pid) {
  return processTree(pid).reduce((sum, p) => {
    try {
      return sum + cpuSeconds(p.pid);
    } catch {
      return sum;
    }
  }, 0);
}

async function overhead(path, expected) {
  const app = await launchApp({ openAnswer: path });
  try {
    const { driver } = app;
    await pageReady(driver);
    const pid = app.appPid();
    await driver.executeScript(
      `[...document.querySelectorAll("button")].find((b) => b.textContent === "Open movie…").click();`,
    );
    if (!(await untilInPage(driver, buttonReady("Scan movie"), "true", 60000)))
      throw new Error("the movie did not open");
    if (method !== "automatic") {
      await driver.executeScript(
        `
        const select = document.querySelector("label.scan-method select");
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[0]);
        select.dispatchEvent(new Event("change", { bubbles: true }));`,
        method,
      );
    }
    // A first scan warms the caches and, with findings, identifies the movie, which later
    // scans of this opening then skip.
    await windowScan(driver, expected);
    await untilInPage(driver, buttonReady("Scan movie"), "true", 300000);
    const window = [];
    const command = [];
    let last;
    for (let turn = 0; turn < turns; turn++) {
      command.push(await commandScan(path));
      const hostBefore = cpuSeconds(pid);
      const treeBefore = treeCpu(pid);
      last = await windowScan(driver, expected);
      await untilInPage(driver, buttonReady("Scan movie"), "true", 300000);
      window.push({
        wall: last.ms / 1000,
        host: cpuSeconds(pid) - hostBefore,
        tree: treeCpu(pid) - treeBefore,
        engineMs: last.engineMs ?? null,
        beyond: last.engineMs === null || last.engineMs === undefined ? null : last.ms - last.engineMs,
        afterReply: last.replyAt === undefined ? null : last.ms - last.replyAt,
      });
    }
    const wall = median(window.map((w) => w.wall));
    const commandWall = median(command.map((c) => c.wall));
    const ratio = wall / commandWall;
    console.log(
      `window scan ${basename(path)} (${method}): window ${wall.toFixed(2)} s, qc-engine scan ${commandWall.toFixed(2)} s, ` +
        `ratio ${ratio.toFixed(2)} (${ratio <= 1.05 ? "within" : "OVER"} 1.05; medians of ${turns} alternating turns); ` +
        `CPU: application ${median(window.map((w) => w.host)).toFixed(2)} s, all its processes ` +
        `${median(window.map((w) => w.tree)).toFixed(2)} s, command ${median(command.map((c) => c.cpu)).toFixed(2)} s; ` +
        `load ${loadAverage()}`,
    );
    if (window.every((w) => w.beyond !== null && w.afterReply !== null)) {
      const list = (key) => window.map((w) => w[key].toFixed(0)).join(", ");
      console.log(
        `  beyond the engine's own time (click to painted minus the report's elapsedMs): median ` +
          `${median(window.map((w) => w.beyond)).toFixed(0)} ms (${list("beyond")}); of it from the reply to painted ` +
          `${median(window.map((w) => w.afterReply)).toFixed(0)} ms (${list("afterReply")})`,
      );
    }
    if (window.every((w) => w.engineMs !== null) && command.every((c) => c.engineMs !== null)) {
      console.log(
        `  the engine's own time: in the window ${median(window.map((w) => w.engineMs)).toFixed(0)} ms, in the command ` +
          `${median(command.map((c) => c.engineMs)).toFixed(0)} ms (turn by turn, window/command: ` +
          `${window.map((w, i) => `${w.engineMs.toFixed(0)}/${command[i].engineMs.toFixed(0)}`).join(", ")}); the command beyond it ` +
          `${median(command.map((c) => c.wall * 1000 - c.engineMs)).toFixed(0)} ms`,
      );
    }
    return { driver, app, last };
  } catch (error) {
    await app.quit();
    throw error;
  }
}

// Five rows across the video list, chosen as a user does: the list scrolled to the row, a
// moment to read it, the pointer moved onto it, then pressed. Timed inside the page from the
// press (the click, as the button released) to the row shown pressed and that frame painted.
async function chooseRows(driver) {
  await driver.manage().setTimeouts({ script: 60000 });
  const rows = await driver.findElements({ css: 'ol[aria-label="Video findings"] .finding-row' });
  const times = [];
  for (const f of [0, 0.25, 0.5, 0.75, 1]) {
    const i = Math.round(f * (rows.length - 1));
    await driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      document.querySelectorAll('ol[aria-label="Video findings"] .finding-row')[arguments[0]].scrollIntoView({ block: "center" });
      setTimeout(() => requestAnimationFrame(() => setTimeout(done)), 500);
    `,
      i,
    );
    await driver.executeScript(
      `
      const row = document.querySelectorAll('ol[aria-label="Video findings"] .finding-row')[arguments[0]];
      window.__chosen = new Promise((resolve) => {
        let start;
        document.addEventListener("click", () => (start = performance.now()), { capture: true, once: true });
        const observer = new MutationObserver(() => {
          if (row.getAttribute("aria-pressed") !== "true") return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
        });
        observer.observe(row, { attributes: true, attributeFilter: ["aria-pressed"] });
      });
    `,
      i,
    );
    await driver.actions().move({ origin: rows[i] }).pause(300).press().release().perform();
    times.push(await driver.executeAsyncScript(`window.__chosen.then(arguments[arguments.length - 1]);`));
    await new Promise((r) => setTimeout(r, 300));
  }
  return times;
}

// Opens the movie `runs` times, dropped under two names in turn so that every opening is of
// another file than the one shown: from the drop, and from the host's reply, to the details
// painted, in milliseconds.
async function openToDetails(movie, runs) {
  const path = resolve(movie);
  const twin = path.replace(/(\.[^.]+)$/, "-twin$1");
  rmSync(twin, { force: true });
  symlinkSync(path, twin);
  const paths = [path, twin];
  const app = await launchApp();
  try {
    const { driver } = app;
    await pageReady(driver);
    await driver.executeScript(`
      const handler = window.webkit.messageHandlers.qc;
      // WebKit makes this object anew once nothing holds it, and the wrapper below would go with it.
      window.__qcHandler = handler;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => post(message).then((reply) => {
        if (message.command === "open_movie") window.__openReplyAt = performance.now();
        return reply;
      });`);
    const results = [];
    for (let run = 0; run < runs; run++) {
      await driver.executeScript(
        `
        const path = arguments[0];
        const name = path.slice(path.lastIndexOf("/") + 1);
        window.__openReplyAt = null;
        window.__opened = null;
        const shown = () => window.__openReplyAt !== null &&
          [...document.querySelectorAll(".file-details h2")].some((h) => h.textContent === name) &&
          document.querySelector(".file-details .audio-groups");
        const observer = new MutationObserver(() => {
          if (!shown()) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => {
            const now = performance.now();
            window.__opened = { click: now - start, reply: now - window.__openReplyAt };
          }));
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        const start = performance.now();
        // Dropped, as the user drops a file: the page's own drop handling opens it.
        window.__qcShell.push({ kind: "dragDrop", event: { type: "drop", paths: [path] } });
      `,
        paths[run % paths.length],
      );
      const opened = await untilInPage(driver, "window.__opened !== null", "window.__opened", 60000);
      if (!opened) throw new Error(`opening ${run + 1} did not show the details`);
      results.push(opened);
      await untilInPage(driver, buttonReady("Open movie…"), "true", 30000);
      // Let the player settle, as a user reading the details would.
      await new Promise((r) => setTimeout(r, 1000));
    }
    return results;
  } finally {
    await app.quit();
  }
}

// BENCH_WINDOW_PARTS picks parts: "scan" (or one of its movies: "many", "hevc"), "open"
// (scan and open by default).
const parts = (process.env.BENCH_WINDOW_PARTS ?? "scan,open").split(",");
try {
  console.log(`window scan: load average ${loadAverage()} (machine shared)`);
  if (parts.includes("scan") || parts.includes("many")) {
    const big = await overhead(manyMovie, 3000);
    try {
      const { last } = big;
      const rows = await chooseRows(big.driver);
      const choose = median(rows);
      const spread = last.allRows - last.firstRow;
      console.log(
        `large report (3,000 findings): all rows present ${spread.toFixed(0)} ms after the first ` +
          `(${spread <= 500 ? "within" : "OVER"} 500 ms; first row ${last.firstRow.toFixed(0)} ms after the click); ` +
          `choosing a row: median ${choose.toFixed(1)} ms to pressed and painted (${choose <= 50 ? "within" : "OVER"} 50 ms; ` +
          `rows at 0, ¼, ½, ¾, end: ${rows.map((t) => t.toFixed(1)).join(", ")} ms); load ${loadAverage()}`,
      );
    } finally {
      await big.app.quit();
    }
  }
  if (parts.includes("scan") || parts.includes("hevc")) {
    const hevc = await overhead(hevcMovie, 0);
    await hevc.app.quit();
  }
  if (parts.includes("open")) {
    // Two openings in each of three windows: the first of a window, and one after it.
    const windows = [];
    for (let i = 0; i < 3; i++) windows.push(await openToDetails(proresMovie, 2));
    const first = median(windows.map(([o]) => o.click));
    const later = windows.map(([, o]) => o);
    const drop = median(later.map((o) => o.click));
    console.log(
      `open to details (${basename(proresMovie)}): ${drop.toFixed(0)} ms from the drop to File details painted ` +
        `(${drop <= 150 ? "within" : "OVER"} 150 ms), ${median(later.map((o) => o.reply)).toFixed(0)} ms of it after ` +
        `the host's reply (medians of ${later.length} windows, the opening after the window's first); a window's ` +
        `first opening ${first.toFixed(0)} ms; load ${loadAverage()}`,
    );
  }
} finally {
  stopAll();
}
