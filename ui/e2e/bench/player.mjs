// Player benchmarks in the real window, against the real media server:
// - a 2160p ProRes 422 HQ movie played to its end, in three launches;
// - the start of playback of a 1080p ProRes movie against the same movie in H.264 (goal ≤ 1.5×),
//   in alternating turns;
// - the longest gap between presented frames while the scrubber gets one input per 16 ms on the
//   1080p ProRes movie (goal ≤ 100 ms), against the same movie in H.264, in alternating turns;
// - the web process's memory after 4 and after 16 movies opened and played (goal ≤ 1.10×).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { buildDir, launchApp, pageReady, stopAll } from "../harness.mjs";

const cache = join(buildDir, "bench-cache");
const clockTicks = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
mkdirSync(cache, { recursive: true });

// ProRes is intra-only: one encoded second, copied end to end, makes a long movie quickly.
function looped(name, size, seconds, codecArgs) {
  const path = join(cache, name);
  if (existsSync(path)) return path;
  const ext = name.slice(name.lastIndexOf("."));
  const second = join(cache, `one-second-${name}`);
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `testsrc2=s=${size}:r=24:d=1`,
    ...codecArgs,
    second,
  ]);
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-stream_loop",
    String(seconds - 1),
    "-i",
    second,
    "-c",
    "copy",
    `${path}.partial${ext}`,
  ]);
  renameSync(`${path}.partial${ext}`, path);
  return path;
}

const proresHq = ["-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"];
const uhd = looped("player-2160p-prores-hq.mov", "3840x2160", 8, proresHq);
const hdProres = looped("player-1080p-prores-hq.mov", "1920x1080", 6, proresHq);
const hdH264 = join(cache, "player-1080p-h264.mp4");
if (!existsSync(hdH264)) {
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=s=1920x1080:r=24:d=6",
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    "-g",
    "24",
    `${hdH264}.partial.mp4`,
  ]);
  renameSync(`${hdH264}.partial.mp4`, hdH264);
}

async function inPage(driver, body, timeoutMs, ...args) {
  await driver.manage().setTimeouts({ script: timeoutMs + 15000 });
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     const timer = setTimeout(() => finish({ timedOut: true }), ${timeoutMs});
     function finish(value) { clearTimeout(timer); done(value); }
     (async () => { ${body} })().catch((e) => finish({ error: String(e) }));`,
    ...args,
  );
}

// Opens the launch's movie and waits until the player has the metadata of a new source.
function openAndLoad(driver) {
  return inPage(
    driver,
    `const before = document.querySelector('video[aria-label="Movie playback"]')?.currentSrc ?? null;
     [...document.querySelectorAll("button")].find((b) => b.textContent === "Open movie…").click();
     const check = () => {
       const v = document.querySelector('video[aria-label="Movie playback"]');
       if (v && v.currentSrc !== before && v.readyState >= 1) { finish({ ok: true }); return true; }
       if (v) v.addEventListener("loadedmetadata", check, { once: true });
       return false;
     };
     if (!check()) new MutationObserver((_, o) => { if (check()) o.disconnect(); })
       .observe(document.body, { childList: true, subtree: true });`,
    60000,
  );
}

// Clicks the player's Play button and times, in the page, the click to the first moved position.
async function startPlayback(driver) {
  await inPage(
    driver,
    `const v = document.querySelector('video[aria-label="Movie playback"]');
     window.__start = null;
     window.__clicked = performance.now();
     v.addEventListener("timeupdate", function moved() {
       if (v.currentTime > 0) { window.__start = performance.now() - window.__clicked; v.removeEventListener("timeupdate", moved); }
     });
     finish(true);`,
    5000,
  );
  await driver.executeScript("window.__clicked = performance.now()");
  await driver.findElement(By.css('video[aria-label="Movie playback"]')).click();
  return inPage(
    driver,
    `const v = document.querySelector('video[aria-label="Movie playback"]');
     const check = () => { if (window.__start !== null) finish({ ms: window.__start }); };
     v.addEventListener("timeupdate", check);
     check();`,
    30000,
  );
}

function webProcessRss(appPid) {
  for (const name of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== appPid || !readFileSync(`/proc/${name}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      const kib = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${name}/status`, "utf8"))[1]);
      return kib / 1024;
    } catch {
      // Gone meanwhile.
    }
  }
  return NaN;
}

// Processor time (ms) so far of the application's web and network processes.
function mediaProcessCpu(appPid) {
  const cpu = { web: NaN, network: NaN };
  for (const name of readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) !== appPid) continue;
      const comm = readFileSync(`/proc/${name}/comm`, "utf8");
      const ms = ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicks;
      if (comm.startsWith("WebKitWebProces")) cpu.web = ms;
      if (comm.startsWith("WebKitNetworkPr")) cpu.network = ms;
    } catch {
      // Gone meanwhile.
    }
  }
  return cpu;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

async function withApp(movie, run) {
  const app = await launchApp({ openAnswer: movie });
  try {
    await pageReady(app.driver);
    return await run(app);
  } finally {
    await app.quit();
  }
}

try {
  console.log(`load before: ${load()} (shared machine)`);

  const only = process.env.PLAYER_BENCH_ONLY ?? "uhd,start,scrub,memory";
  const runs = (part) => only.split(",").includes(part);

  // 1. The 2160p master to its end, three launches.
  const ends = [];
  if (runs("uhd")) {
    for (let launch = 1; launch <= 3; launch += 1) {
      const outcome = await withApp(uhd, async ({ driver }) => {
        await openAndLoad(driver);
        // Each wait for data and its length: WebKit's player recovers from some and not from
        // others, and the page gives up after a few seconds.
        await inPage(
          driver,
          `const v = document.querySelector('video[aria-label="Movie playback"]');
         window.__waits = [];
         v.addEventListener("waiting", () => window.__waits.push({ at: v.currentTime, since: performance.now() }));
         v.addEventListener("playing", () => {
           const last = window.__waits[window.__waits.length - 1];
           if (last && last.ms === undefined) last.ms = performance.now() - last.since;
         });
         finish(true);`,
          5000,
        );
        await startPlayback(driver);
        return inPage(
          driver,
          `const v = document.querySelector('video[aria-label="Movie playback"]');
         const offered = () => [...document.querySelectorAll("button")].some((b) => b.textContent === "Prepare compatible playback");
         const waits = () => window.__waits.map((w) => ({ at: +w.at.toFixed(2), ms: Math.round(w.ms ?? performance.now() - w.since) }));
         if (v.ended) finish({ ended: true, waits: waits() });
         v.addEventListener("ended", () => finish({ ended: true, waits: waits() }));
         new MutationObserver(() => { if (offered()) finish({ ended: false, offered: true, at: v.currentTime, waits: waits() }); })
           .observe(document.body, { childList: true, subtree: true });`,
          60000,
        );
      });
      ends.push(outcome);
      const waits = (outcome.waits ?? []).map((w) => `${w.ms} ms at ${w.at} s`).join(", ") || "none";
      console.log(
        `2160p ProRes HQ, launch ${launch}: ${outcome.ended ? "played to its end" : `stopped at ${outcome.at?.toFixed?.(2) ?? "?"} s (${JSON.stringify({ ...outcome, waits: undefined })})`}; waits for data: ${waits}`,
      );
    }
    console.log(
      `2160p ProRes HQ played to its end in ${ends.filter((o) => o.ended).length} of 3 launches (goal 3 of 3)`,
    );
  }

  // 2. Start of playback, alternating turns.
  if (runs("start")) {
    const starts = { prores: [], h264: [] };
    for (let turn = 0; turn < 3; turn += 1) {
      for (const [kind, movie] of [
        ["prores", hdProres],
        ["h264", hdH264],
      ]) {
        const result = await withApp(movie, async ({ driver }) => {
          await openAndLoad(driver);
          return startPlayback(driver);
        });
        starts[kind].push(result.ms ?? NaN);
      }
    }
    const ratio = median(starts.prores) / median(starts.h264);
    console.log(
      `start of playback, median of 3: 1080p ProRes HQ ${median(starts.prores).toFixed(0)} ms, H.264 ${median(starts.h264).toFixed(0)} ms: ${ratio.toFixed(2)}× (goal ≤ 1.5×)`,
    );
  }

  // 3. Scrubbing 1080p ProRes against the same movie in H.264, alternating turns: one input per
  // 16 ms on the scrubber. A frame counts as shown when its seek ends: the web view paints the
  // frame a seek prerolled, but under software compositing it never calls frame callbacks.
  // Each turn also times lone seeks on the element (nothing else going on), the floor any
  // scheduling of the page's seeks can reach, and the processor time the web and network
  // processes spend per finished seek.
  if (runs("scrub")) {
    const turns = { prores: [], h264: [] };
    for (let turn = 1; turn <= 3; turn += 1) {
      for (const [kind, movie] of [
        ["prores", hdProres],
        ["h264", hdH264],
      ]) {
        const result = await withApp(movie, async ({ driver, appPid }) => {
          await openAndLoad(driver);
          const pid = appPid();
          const lone = await inPage(
            driver,
            `const v = document.querySelector('video[aria-label="Movie playback"]');
           await new Promise((r) => setTimeout(r, 1000));
           const took = [];
           for (const t of [1.3, 3.7, 0.6, 4.4, 2.2]) {
             const began = performance.now();
             v.currentTime = t;
             await new Promise((r) => v.addEventListener("seeked", r, { once: true }));
             took.push(performance.now() - began);
           }
           finish({ took });`,
            60000,
          );
          const cpuBefore = mediaProcessCpu(pid);
          const scrubbed = await inPage(
            driver,
            `const v = document.querySelector('video[aria-label="Movie playback"]');
           const input = document.querySelector('input[aria-label="Scrub movie"]');
           const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
           const presented = [];
           v.addEventListener("seeked", () => presented.push(performance.now()));
           const began = performance.now();
           for (let i = 1; i <= 50; i += 1) {
             setValue.call(input, String((i / 50) * 5));
             input.dispatchEvent(new Event("input", { bubbles: true }));
             await new Promise((r) => setTimeout(r, 16));
           }
           const inputsEnd = performance.now();
           await new Promise((r) => setTimeout(r, 1500));
           const marks = [began, ...presented.filter((t) => t >= began && t <= inputsEnd + 1000)];
           let longest = 0;
           for (let i = 1; i < marks.length; i += 1) longest = Math.max(longest, marks[i] - marks[i - 1]);
           finish({ frames: marks.length - 1, longest, inputs: inputsEnd - began });`,
            60000,
          );
          const cpuAfter = mediaProcessCpu(pid);
          const perSeek = (name) => (cpuAfter[name] - cpuBefore[name]) / Math.max(1, scrubbed.frames);
          return {
            ...scrubbed,
            lone: median(lone.took ?? [NaN]),
            webCpu: perSeek("web"),
            networkCpu: perSeek("network"),
          };
        });
        turns[kind].push(result);
        const label = kind === "prores" ? "1080p ProRes HQ" : "1080p H.264";
        console.log(
          `scrubbing ${label}, turn ${turn}: ${result.frames} seeks finished, longest gap ${Math.round(result.longest)} ms; ` +
            `the 50 inputs took ${Math.round(result.inputs)} ms (800 ms asked); a lone seek ${Math.round(result.lone)} ms (median of 5); ` +
            `per finished seek ${Math.round(result.webCpu)} ms of web process and ${Math.round(result.networkCpu)} ms of network process time; load ${load()}`,
        );
      }
    }
    const gap = (kind) => median(turns[kind].map((t) => t.longest));
    const lone = (kind) => median(turns[kind].map((t) => t.lone));
    console.log(
      `scrubbing, median of 3 turns: longest gap 1080p ProRes HQ ${gap("prores").toFixed(0)} ms (goal ≤ 100 ms), H.264 ${gap("h264").toFixed(0)} ms: ` +
        `${(gap("prores") / gap("h264")).toFixed(2)}×; a lone seek ProRes ${lone("prores").toFixed(0)} ms, H.264 ${lone("h264").toFixed(0)} ms`,
    );
  }

  // 4. Web process memory after 4 and after 16 movies opened and played.
  if (runs("memory")) {
    const memory = await withApp(hdH264, async ({ driver, appPid }) => {
      const pid = appPid();
      const rss = {};
      for (let i = 1; i <= 16; i += 1) {
        await openAndLoad(driver);
        await startPlayback(driver);
        if (i === 4 || i === 16) {
          await new Promise((r) => setTimeout(r, 1000));
          rss[i] = webProcessRss(pid);
        }
      }
      return rss;
    });
    console.log(
      `web process memory after 4 movies ${memory[4].toFixed(0)} MiB, after 16 ${memory[16].toFixed(0)} MiB: ${(memory[16] / memory[4]).toFixed(2)}× (goal ≤ 1.10×)`,
    );
  }
  console.log(`load after: ${load()}`);
} finally {
  stopAll();
}
