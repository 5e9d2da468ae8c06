// The player and timeline in the real application: playback, seeking from findings,
// and the playback copy for a movie the web view cannot play.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  ffmpegReading,
  launchApp,
  mediaEvents,
  movie,
  pageReady,
  playbackCopiesIn,
  preparationProgressed,
  screenshot,
  stopAll,
  waitFor,
  waitInPage,
} from "./harness.mjs";

after(stopAll);

const fps = 25;

// 4 s of H.264 and AAC with black pictures from 2 s to 2.56 s.
function blackRunMovie() {
  // prettier-ignore
  return movie("e2e-player-black.mp4", [
    "-f", "lavfi", "-i",
    `testsrc2=size=320x240:rate=${fps}:duration=4,drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='between(t,2,2.56)'`,
    "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", `${fps}`, "-c:a", "aac", "-shortest",
  ]);
}

// Two video tracks: the web view gets no media key and the page offers a playback copy.
function twoTrackMovie(name, size, seconds) {
  // prettier-ignore
  return movie(name, [
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=${fps}:duration=${seconds}`,
    "-f", "lavfi", "-i", `testsrc=size=${size}:rate=${fps}:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-map", "0:v", "-map", "1:v", "-map", "2:a",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
  ]);
}

const button = (driver, name) =>
  driver.findElement(By.xpath(`//button[normalize-space()='${name}' or @aria-label='${name}']`));
const present = (driver, css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)}) !== null`);
const videoCheck = (expression) =>
  `const v = document.querySelector('video[aria-label="Movie playback"]'); return v && (${expression});`;
const video = (driver, expression) => driver.executeScript(videoCheck(expression));
const waitPresent = (driver, css, timeoutMs, what) =>
  waitInPage(driver, `return document.querySelector(${JSON.stringify(css)}) !== null`, timeoutMs, what);
const waitVideo = (driver, expression, timeoutMs, what) =>
  waitInPage(driver, videoCheck(expression), timeoutMs, what, { events: mediaEvents });

const mediaState =
  "({ paused: v.paused, ended: v.ended, seeking: v.seeking, currentTime: v.currentTime, readyState: v.readyState, " +
  "networkState: v.networkState, error: v.error && v.error.message })";

async function openMovie(driver) {
  await pageReady(driver);
  await button(driver, "Open movie…").click();
  await waitPresent(driver, ".timeline-panel", 20000, "the timeline panel");
}

async function scan(driver) {
  await button(driver, "Scan movie").click();
  await waitPresent(driver, ".scan-progress-text", 10000, "the scan to start");
  await screenshot(driver, "player-timeline-scanning");
  await waitInPage(
    driver,
    "return document.querySelector('#timeline-heading')?.textContent === 'Scan results'",
    60000,
    "the scan results",
  );
}

describe("player and timeline", () => {
  it("plays an H.264/AAC movie and seeks to a finding within one frame", async () => {
    const app = await launchApp({ openAnswer: blackRunMovie() });
    try {
      const { driver } = app;
      await openMovie(driver);
      await waitVideo(driver, "v.readyState >= 1", 20000, "the movie's metadata");
      await scan(driver);
      await waitVideo(driver, "v.readyState >= 2", 20000, "the first frame");
      await waitPresent(driver, ".frame-status", 5000, "the frame status");

      await button(driver, "Black picture at 00:00:02.000").click();
      // The player moves a painted frame after the marker shows pressed, so wait for the move.
      await waitVideo(
        driver,
        `!v.seeking && Math.abs(v.currentTime - 2) < ${1 / fps}`,
        10000,
        "the seek to the finding",
      ).catch(() => {});
      const time = await video(driver, "v.currentTime");
      assert.ok(Math.abs(time - 2) < 1 / fps, `the video stands at ${time}`);
      assert.equal(await video(driver, "v.paused"), true);
      assert.equal(
        await driver.executeScript("return document.querySelector('.frame-status').dataset.frameStatus"),
        "finding",
      );
      await screenshot(driver, "player-timeline-results");

      await button(driver, "Play from before finding").click();
      // Seen once in many runs each: say where the player stood, so the next time shows why.
      const saying = async (error) => {
        const state = await video(driver, mediaState);
        throw new Error(`${error.message}; the player: ${JSON.stringify(state)}`);
      };
      await waitVideo(driver, "!v.paused && v.currentTime > 0.2", 15000, "playback from before the finding").catch(
        saying,
      );
      const started = await video(driver, "v.currentTime");
      await waitVideo(driver, `v.currentTime > ${started + 0.3}`, 10000, `the movie to advance from ${started}`).catch(
        saying,
      );
      const playheads = await driver.executeScript(
        "return [...document.querySelectorAll('.movie-playhead')].map((p) => parseFloat(p.style.left))",
      );
      assert.ok(
        playheads.every((left) => left > 0),
        `playheads at ${playheads}`,
      );
      assert.equal(await present(driver, ".movie-player [role=alert]"), false, "no refusal line");
    } finally {
      await app.quit();
    }
  });

  it("prepares a playback copy for a movie with two video tracks and plays it", async () => {
    const app = await launchApp({ openAnswer: twoTrackMovie("e2e-player-two-tracks.mp4", "1280x720", 30) });
    try {
      const { driver } = app;
      await openMovie(driver);
      await driver.findElement(
        By.xpath(
          "//*[normalize-space()='This movie has multiple video tracks. A playback copy uses the same track as the scan.']",
        ),
      );
      assert.equal(await present(driver, "video"), false);
      await button(driver, "Prepare compatible playback").click();

      const copy = await waitInPage(
        driver,
        `const p = document.querySelector('progress[aria-label="Playback preparation progress"]');
         if (p && p.hasAttribute("value") && p.value > 0) window.__e2eSawProgress = true;
         return document.querySelector("video") ? { sawProgress: window.__e2eSawProgress === true } : null;`,
        120000,
        "the playback copy",
      );
      assert.ok(copy.sawProgress, "the preparation showed its progress");

      await waitVideo(driver, "v.readyState >= 2", 20000, "the copy's first frame");
      // The player's own Play button sits in the middle of the picture.
      await driver.findElement(By.css('video[aria-label="Movie playback"]')).click();
      await waitVideo(driver, "!v.paused && v.currentTime > 0.3", 15000, "the copy to play");
      await screenshot(driver, "player-playback-copy");
    } finally {
      await app.quit();
    }
  });

  it("leaves no FFmpeg process and no temporary file after a cancelled preparation", async () => {
    const source = twoTrackMovie("e2e-player-cancel.mp4", "1920x1080", 90);
    const temp = mkdtempSync(join(tmpdir(), "moravel-qc-e2e-tmp-"));
    const saved = process.env.TMPDIR;
    process.env.TMPDIR = temp;
    let app;
    try {
      app = await launchApp({ openAnswer: source });
    } finally {
      if (saved === undefined) delete process.env.TMPDIR;
      else process.env.TMPDIR = saved;
    }
    try {
      const { driver } = app;
      await openMovie(driver);
      await button(driver, "Prepare compatible playback").click();
      await preparationProgressed(driver, 60000, "the first progress");
      const copies = () => playbackCopiesIn(temp);
      assert.equal(copies().length, 1, "the copy is being written");
      assert.ok(ffmpegReading(source).length > 0, "FFmpeg runs");

      await button(driver, "Cancel preparation").click();
      await waitInPage(
        driver,
        "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Prepare compatible playback')",
        15000,
        "the offer to return",
      );
      await waitFor(() => ffmpegReading(source).length === 0, 5000, "FFmpeg to end");
      assert.deepEqual(copies(), []);
      assert.equal(await present(driver, "video"), false);
    } finally {
      await app.quit();
    }
  });
});
