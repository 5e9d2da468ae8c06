// The player against its media server in the real application: a playback whose bytes stop coming
// offers the playback copy, and movies opened one after another leave one live pipeline.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { childrenOf, launchApp, movie, pageReady, screenshot, stopAll } from "./harness.mjs";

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
          if (window.__offerAt === null && offered()) { window.__offerAt = performance.now(); observer.disconnect(); }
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
        await driver.executeScript(
          "return [...document.querySelectorAll('.playback-help [role=status]')].some((p) => p.textContent === 'This movie couldn’t play in the built-in player.')",
        ),
      );
      await screenshot(driver, "player-stalled-offers-copy");
    } finally {
      if (stopped) process.kill(appPid, "SIGCONT");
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
