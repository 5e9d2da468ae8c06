// The playhead in the real window follows the picture after every seek: ten plays from before a
// finding and ten timeline clicks on an H.264 and on a ProRes movie, each measured two seconds
// into playback. WebKit was seen to fire "waiting" after such a seek, never "playing", and to call
// no per-frame callback, while the picture moved on.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { launchApp, mediaEvents, movie, pageReady, screenshot, stopAll, waitInPage } from "./harness.mjs";
import { click } from "./page.mjs";

after(stopAll);

const tries = 10;
const tolerance = 0.25;

// 10 s of 640 × 360 H.264 with AAC, black from 4 to 4.5 s.
function h264() {
  // prettier-ignore
  return movie("e2e-playhead-h264.mp4", [
    "-f", "lavfi", "-i",
    "testsrc2=size=640x360:rate=25:duration=10,drawbox=c=black:t=fill:enable='between(t,4,4.5)'",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=10",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest",
  ]);
}

// 12 s of 640 × 360 ProRes 422 HQ with PCM sound, black from 5 to 5.5 s.
function prores() {
  // prettier-ignore
  return movie("e2e-playhead-prores-360.mov", [
    "-f", "lavfi", "-i",
    "testsrc2=size=640x360:rate=25:duration=12,drawbox=c=black:t=fill:enable='between(t,5,5.5)'",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12",
    "-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s16le", "-shortest",
  ]);
}

const videoCheck = (expression) =>
  `const v = document.querySelector('video[aria-label="Movie playback"]'); return v && (${expression});`;
const waitVideo = (driver, expression, timeoutMs, what) =>
  waitInPage(driver, videoCheck(expression), timeoutMs, what, { events: mediaEvents });

// Waits in the page until the element has played on for a tenth of a second, then two seconds
// more, and gives the element's time beside the time label's and the scrubber's.
async function twoSecondsIn(driver) {
  await driver.manage().setTimeouts({ script: 40000 });
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const v = document.querySelector('video[aria-label="Movie playback"]');
    const seconds = (text) => {
      const [h, m, s] = text.split(":");
      return Number(h) * 3600 + Number(m) * 60 + Number(s);
    };
    const timer = setTimeout(() => {
      v.removeEventListener("timeupdate", onTime);
      const ranges = [];
      for (let i = 0; i < v.buffered.length; i++) ranges.push([v.buffered.start(i), v.buffered.end(i)]);
      done({ timedOut: true, paused: v.paused, seeking: v.seeking, time: v.currentTime, readyState: v.readyState,
             networkState: v.networkState, buffered: ranges, help: !!document.querySelector(".playback-help") });
    }, 30000);
    let from = null;
    function onTime() {
      if (v.paused || v.seeking) { from = null; return; }
      if (from === null) { from = v.currentTime; return; }
      if (v.currentTime - from < 0.1) return;
      v.removeEventListener("timeupdate", onTime);
      const start = v.currentTime;
      setTimeout(() => {
        clearTimeout(timer);
        done({
          element: v.currentTime,
          label: seconds(document.querySelector(".scan-time-labels span").textContent),
          scrubber: Number(document.querySelector(".movie-scrubber").value),
          played: v.currentTime - start,
        });
      }, 2000);
    }
    v.addEventListener("timeupdate", onTime);`);
  assert.ok(!result.timedOut, `playback did not run: ${JSON.stringify(result)}`);
  return result;
}

async function openAndScan(driver) {
  await pageReady(driver);
  await click(driver, "Open movie…");
  await waitVideo(driver, "v.readyState >= 2", 30000, "the first frame");
  await click(driver, "Scan movie");
  await waitInPage(
    driver,
    "return document.querySelector('#timeline-heading')?.textContent === 'Scan results'",
    120000,
    "the scan results",
  );
}

// Clicks the movie timeline at a fraction of its width, as a user does.
async function clickTimeline(driver, fraction) {
  const track = await driver.findElement(By.css('.timeline-track[aria-label="Movie timeline"]'));
  const { width } = await track.getRect();
  await driver
    .actions()
    .move({ origin: track, x: Math.round((fraction - 0.5) * width), y: 0 })
    .click()
    .perform();
}

// Each try's figures, and whether the label kept within the tolerance of the element. A try whose
// playback stood still for a while (WebKit's own stalls, which the page restarts) still counts:
// what is judged is the label against the element.
function judge(results) {
  const misses = results.filter((r) => Math.abs(r.label - r.element) > tolerance || !(r.played > 0));
  const worst = Math.max(...results.map((r) => Math.abs(r.label - r.element)));
  const slow = results.filter((r) => r.played < 1).length;
  return { passed: results.length - misses.length, worst, misses, slow };
}

for (const { name, make, black, duration } of [
  { name: "H.264", make: h264, black: 4, duration: 10 },
  { name: "ProRes", make: prores, black: 5, duration: 12 },
]) {
  describe(`the playhead of a ${name} movie`, () => {
    let app;
    after(() => app?.quit());

    it("follows playback from before a finding, ten times out of ten", async (t) => {
      app = await launchApp({ openAnswer: make() });
      const { driver } = app;
      await openAndScan(driver);
      const marker = `Black picture at 00:00:0${black}.000`;
      const results = [];
      for (let i = 0; i < tries; i++) {
        await driver.findElement(By.css(`button[aria-label="${marker}"]`)).click();
        await waitVideo(
          driver,
          `v.paused && !v.seeking && Math.abs(v.currentTime - ${black}) < 0.05`,
          10000,
          "the finding",
        );
        await click(driver, "Play from before finding");
        results.push(await twoSecondsIn(driver));
      }
      await screenshot(driver, `player-playhead-${name.toLowerCase().replace(".", "")}-finding`);
      const { passed, worst, misses, slow } = judge(results);
      t.diagnostic(
        `${name}, play from before finding: ${passed} of ${tries} within ${tolerance} s; worst ${worst.toFixed(3)} s; ${slow} played under 1 s`,
      );
      assert.deepEqual(misses, [], `${passed} of ${tries} tries within ${tolerance} s`);
    });

    it("follows playback after timeline clicks, paused then played and while playing, ten times out of ten", async (t) => {
      const { driver } = app;
      const results = [];
      for (let i = 0; i < tries; i++) {
        // Spread over the movie, leaving four seconds after each target.
        const fraction = (0.5 + ((i * 0.7) % (duration - 4.5))) / duration;
        if (i % 2 === 0) {
          await driver.executeScript(videoCheck("v.pause()"));
          await waitVideo(driver, "v.paused", 5000, "the pause");
          await clickTimeline(driver, fraction);
          await waitVideo(driver, "!v.seeking", 10000, "the seek");
          // Not the promise: WebKit settles it only on "playing", which may never come.
          await driver.executeScript(videoCheck("(void v.play(), true)"));
        } else {
          await driver.executeScript(videoCheck("(v.paused && void v.play(), true)"));
          await waitVideo(driver, "!v.paused", 5000, "playback");
          await clickTimeline(driver, fraction);
        }
        results.push(await twoSecondsIn(driver));
      }
      await screenshot(driver, `player-playhead-${name.toLowerCase().replace(".", "")}-timeline`);
      const { passed, worst, misses, slow } = judge(results);
      t.diagnostic(
        `${name}, timeline clicks: ${passed} of ${tries} within ${tolerance} s; worst ${worst.toFixed(3)} s; ${slow} played under 1 s`,
      );
      assert.deepEqual(misses, [], `${passed} of ${tries} tries within ${tolerance} s`);
    });
  });
}
