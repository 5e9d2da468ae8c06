// The player against its media server in the real application: a playback whose bytes stop coming
// offers the playback copy, one whose bytes only come late plays on by itself, and movies opened
// one after another leave one live pipeline.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { buildDir, childrenOf, launchApp, movie, pageReady, screenshot, stopAll } from "./harness.mjs";

after(stopAll);

// 12 s of noisy 720p H.264 at 60 Mbit/s: the web view and the sockets hold about a second of it.
function denseMovie() {
  // prettier-ignore
  return movie("e2e-player-dense.mp4", [
    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=12", "-vf", "noise=alls=30:allf=t",
    "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "60M", "-maxrate", "60M", "-bufsize", "8M",
    "-pix_fmt", "yuv420p",
  ]);
}

// 10 s of noisy 640 × 360 H.264 at 8 Mbit/s, its index first.
function lateMovie() {
  // prettier-ignore
  return movie("e2e-player-late.mp4", [
    "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10", "-vf", "noise=alls=20:allf=t",
    "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-maxrate", "8M", "-bufsize", "2M",
    "-pix_fmt", "yuv420p", "-movflags", "+faststart",
  ]);
}

// Reads this far into the media data and beyond are held: about a second of pictures.
const heldFrom = 1_000_000;

// Where the movie's 'mdat' box starts, from its top-level boxes.
function mediaDataOffset(path) {
  const bytes = readFileSync(path);
  for (let at = 0; at + 8 <= bytes.length;) {
    let size = bytes.readUInt32BE(at);
    if (size === 1) size = Number(bytes.readBigUInt64BE(at + 8));
    if (bytes.toString("latin1", at + 4, at + 8) === "mdat") return at;
    if (size < 8) break;
    at += size;
  }
  throw new Error(`no media data in ${path}`);
}

// 2 s of 320 × 240 H.264.
function smallMovie() {
  // prettier-ignore
  return movie("e2e-player-small.mp4", [
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
  ]);
}

// Runs an async script in the page: it gets `done` and resolves by calling it once; one time-out.
async function inPage(driver, body, timeoutMs, ...args) {
  await driver.manage().setTimeouts({ script: timeoutMs + 15000 });
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     const timer = setTimeout(() => done({ timedOut: true }), ${timeoutMs});
     const finish = (value) => { clearTimeout(timer); done(value); };
     (async () => { ${body} })().catch((e) => finish({ error: String(e) }));`,
    ...args,
  );
}

// Opens the movie the launch answers with and waits in the page until the video element has loaded
// the metadata of a new source (another address than the one before, if any).
async function openAndLoad(driver, timeoutMs = 45000) {
  const result = await inPage(
    driver,
    `const before = document.querySelector('video[aria-label="Movie playback"]')?.currentSrc ?? null;
     const open = [...document.querySelectorAll("button")].find((b) => b.textContent === "Open movie…");
     open.click();
     const ready = () => {
       const v = document.querySelector('video[aria-label="Movie playback"]');
       return v && v.currentSrc !== before && v.readyState >= 1 ? v : null;
     };
     const check = () => {
       const v = ready();
       if (!v) return false;
       finish({ src: v.currentSrc });
       return true;
     };
     if (check()) return;
     const observer = new MutationObserver(() => {
       const v = document.querySelector('video[aria-label="Movie playback"]');
       if (v) v.addEventListener("loadedmetadata", check, { once: true });
       if (check()) observer.disconnect();
     });
     observer.observe(document.body, { childList: true, subtree: true, attributes: true });`,
    timeoutMs,
  );
  assert.ok(result && result.src, `the movie's metadata: ${JSON.stringify(result)}`);
  return result.src;
}

// Clicks the player's own Play button (the middle of the picture) and waits in the page until the
// position has moved past the given time.
async function playPast(driver, seconds, timeoutMs = 20000) {
  await driver.findElement(By.css('video[aria-label="Movie playback"]')).click();
  const result = await inPage(
    driver,
    `const v = document.querySelector('video[aria-label="Movie playback"]');
     const check = () => { if (v.currentTime > args[0]) finish({ at: v.currentTime }); };
     v.addEventListener("timeupdate", check);
     check();`,
    timeoutMs,
    seconds,
  );
  assert.ok(result && result.at > seconds, `playback past ${seconds} s: ${JSON.stringify(result)}`);
}

function webProcessOf(appPid) {
  const pid = childrenOf(appPid).find((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
  assert.ok(pid, "the application's web process");
  return pid;
}

// Each media pipeline has one source streaming thread, named after the element and its pad.
function pipelineSources(pid) {
  let count = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim() === "source:src") count += 1;
    } catch {
      // The thread ended meanwhile.
    }
  }
  return count;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe("player media", () => {
  it("offers the playback copy within 10 s when the movie's bytes stop coming", async () => {
    const app = await launchApp({ openAnswer: denseMovie() });
    let appPid;
    let stopped = false;
    try {
      const { driver } = app;
      await pageReady(driver);
      appPid = app.appPid();
      assert.ok(appPid, "the application's process");
      await openAndLoad(driver);
      // Playback starts in the page while the host, and with it the media server, is stopped: the
      // page notes when the position last moved and when the offer appears.
      await driver.executeScript(`
        const v = document.querySelector('video[aria-label="Movie playback"]');
        window.__offerAt = null;
        window.__movedAt = null;
        let last = v.currentTime;
        v.addEventListener("timeupdate", () => {
          if (v.currentTime !== last) { last = v.currentTime; window.__movedAt = performance.now(); }
        });
        const offered = () => [...document.querySelectorAll("button")].some((b) => b.textContent === "Prepare compatible playback");
        new MutationObserver((_, observer) => {
          if (window.__offerAt === null && offered()) {
            window.__offerAt = performance.now();
            // The offer goes again once the bytes come back and playback moves on.
            window.__offerLines = [...document.querySelectorAll(".playback-help [role=status]")].map((p) => p.textContent);
            observer.disconnect();
          }
        }).observe(document.body, { childList: true, subtree: true });
        window.__stoppedAt = performance.now();
        setTimeout(() => { window.__playAt = performance.now(); v.play(); }, 300);`);
      process.kill(appPid, "SIGSTOP");
      stopped = true;
      await sleep(14000);
      process.kill(appPid, "SIGCONT");
      stopped = false;
      const times = await driver.executeScript(
        "return { offer: window.__offerAt, moved: window.__movedAt, stopped: window.__stoppedAt, play: window.__playAt }",
      );
      assert.ok(times.play, "playback was asked for");
      assert.ok(times.moved, "the movie played before it stalled");
      assert.ok(times.offer, "the copy was offered");
      const waited = times.offer - times.moved;
      assert.ok(waited < 10000, `offered ${Math.round(waited)} ms after the position last moved`);
      console.log(
        `played ${Math.round(times.moved - times.play)} ms, then the copy was offered ${Math.round(waited)} ms after the position last moved`,
      );
      assert.ok(
        (await driver.executeScript("return window.__offerLines")).includes(
          "This movie couldn’t play in the built-in player.",
        ),
      );
      await screenshot(driver, "player-stalled-offers-copy");
    } finally {
      if (stopped) process.kill(appPid, "SIGCONT");
      await app.quit();
    }
  });

  it("plays on by itself, with no failure left, when the movie's reads are held for 8 s", async (t) => {
    const path = realpathSync(lateMovie());
    const flag = join(mkdtempSync(join(tmpdir(), "moravel-qc-e2e-hold-")), "hold");
    // Reads past the first second of pictures wait while the flag is there: the player loads,
    // plays that second, then waits, as on a stalled network share.
    writeFileSync(flag, "");
    const app = await launchApp({
      openAnswer: path,
      env: {
        LD_PRELOAD: join(buildDir, "lib", "moravel_qc_hold_reads.so"),
        MORAVEL_QC_HOLD_PATH: path,
        MORAVEL_QC_HOLD_FROM: String(mediaDataOffset(path) + heldFrom),
        MORAVEL_QC_HOLD_FLAG: flag,
      },
    });
    try {
      const { driver } = app;
      await pageReady(driver);
      await openAndLoad(driver);
      await driver.executeScript(`
        window.__offered = false;
        new MutationObserver(() => {
          if (document.querySelector(".playback-help")) window.__offered = true;
        }).observe(document.body, { childList: true, subtree: true });`);
      await driver.findElement(By.css('video[aria-label="Movie playback"]')).click();
      // The hold counts from the moment the picture stops for want of data.
      const stopped = await inPage(
        driver,
        `const v = document.querySelector('video[aria-label="Movie playback"]');
         let last = v.currentTime;
         let movedAt = performance.now();
         const timer = setInterval(() => {
           if (v.currentTime !== last) { last = v.currentTime; movedAt = performance.now(); return; }
           if (!v.paused && last > 0.2 && performance.now() - movedAt > 300) {
             clearInterval(timer);
             finish({ at: last, readyState: v.readyState });
           }
         }, 50);`,
        15000,
      );
      assert.ok(stopped && stopped.at > 0.2, `the first second played: ${JSON.stringify(stopped)}`);
      const heldAt = Date.now();
      // The offer, beside the picture and in view, while the reads are still held.
      const offer = await inPage(
        driver,
        `const check = () => {
           const help = document.querySelector(".playback-help");
           if (!help) return;
           const r = help.getBoundingClientRect();
           finish({ inView: r.top >= 0 && r.bottom <= window.innerHeight });
         };
         new MutationObserver(check).observe(document.body, { childList: true, subtree: true });
         check();`,
        Math.max(1, heldAt + 8000 - Date.now()),
      );
      if (offer && offer.inView !== undefined) await screenshot(driver, "player-late-reads-offer");
      await sleep(Math.max(0, heldAt + 8000 - Date.now()));
      rmSync(flag);
      const released = await driver.executeScript(
        `const v = document.querySelector('video[aria-label="Movie playback"]');
         window.__releasedAt = performance.now();
         return {
           time: v.currentTime,
           frames: v.getVideoPlaybackQuality().totalVideoFrames,
           offered: window.__offered,
           visible: v.getBoundingClientRect().height > 0,
         };`,
      );
      const result = await inPage(
        driver,
        `const v = document.querySelector('video[aria-label="Movie playback"]');
         const from = args[0];
         const check = () => {
           const left = document.querySelector(".playback-help, .error-panel, [role=alert]");
           if (!v.paused && v.currentTime > from + 1 && !left) finish({ at: v.currentTime });
         };
         v.addEventListener("timeupdate", check);
         new MutationObserver(check).observe(document.body, { childList: true, subtree: true });
         check();`,
        30000,
        released.time,
      );
      // WebKit moves the element's time on about two seconds at once when the bytes come, and shows
      // no new picture for about two seconds more: the time alone does not say the picture moves.
      const pictures = await inPage(
        driver,
        `const v = document.querySelector('video[aria-label="Movie playback"]');
         const from = args[0];
         const check = () => {
           const frames = v.getVideoPlaybackQuality().totalVideoFrames;
           if (frames >= from + 10) {
             finish({ frames, after: performance.now() - window.__releasedAt, at: v.currentTime });
           }
         };
         v.addEventListener("timeupdate", check);
         check();`,
        15000,
        released.frames,
      );
      await screenshot(driver, "player-late-reads-plays-on");
      t.diagnostic(
        `stopped at ${stopped.at.toFixed(2)} s (ready state ${stopped.readyState}), stood at ${released.time.toFixed(2)} s when the reads were let go`,
      );
      if (pictures && pictures.after !== undefined) {
        t.diagnostic(`ten new pictures ${(pictures.after / 1000).toFixed(2)} s after, at ${pictures.at.toFixed(2)} s`);
      }
      assert.ok(released.offered, "the copy was offered while the reads were held");
      assert.ok(offer.inView, "the offer came into view");
      assert.ok(released.visible, "the picture stayed beside the offer");
      assert.ok(result && result.at > released.time + 1, `playback went on: ${JSON.stringify(result)}`);
      assert.ok(pictures && pictures.frames !== undefined, `new pictures came: ${JSON.stringify(pictures)}`);
    } finally {
      rmSync(flag, { force: true });
      await app.quit();
    }
  });

  it("keeps one live pipeline in the web process across sixteen movies opened and played", async () => {
    const app = await launchApp({ openAnswer: smallMovie() });
    try {
      const { driver } = app;
      await pageReady(driver);
      const web = webProcessOf(app.appPid());
      const sources = new Set();
      for (let i = 0; i < 16; i += 1) {
        sources.add(await openAndLoad(driver));
        await playPast(driver, 0.3);
      }
      assert.equal(sources.size, 16, "each opening plays from its own key");
      // A replaced pipeline ends on its own threads: give them a moment.
      let live = pipelineSources(web);
      for (let i = 0; i < 50 && live > 1; i += 1) {
        await sleep(100);
        live = pipelineSources(web);
      }
      assert.equal(live, 1, `live media sources in the web process: ${live}`);
      await screenshot(driver, "player-sixteen-movies");
    } finally {
      await app.quit();
    }
  });
});
