// Playback copies cut short: the window closed, a request to end and a kill while "Preparing
// compatible playback" runs, then a new start. Only finished copies may stay in the temporary folder.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  ffmpegReading,
  launchApp,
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

// Two video tracks, so the page offers a copy; long enough that the copy is still running
// when the test ends the application. The same movie as the player's cancel case.
function twoTrackMovie() {
  // prettier-ignore
  return movie("e2e-player-cancel.mp4", [
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=90",
    "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25:duration=90",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=90",
    "-map", "0:v", "-map", "1:v", "-map", "2:a",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
  ]);
}

// A copy that an earlier run finished: it begins with its movie header, as FFmpeg leaves it.
function box(type, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + payload.length);
  head.write(type, 4, "latin1");
  return Buffer.concat([head, payload]);
}
const finishedCopy = Buffer.concat([box("ftyp", Buffer.from("isomiso2avc1mp41")), box("moov"), box("mdat")]);

// Still running, and not a zombie that WebKitWebDriver has yet to reap.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

const button = (driver, name) => driver.findElement(By.xpath(`//button[normalize-space()='${name}']`));

describe("unfinished playback copies", () => {
  it("are removed by a quit and by a request to end, and a start removes what a kill left", async () => {
    const source = twoTrackMovie();
    const temp = mkdtempSync(join(tmpdir(), "moravel-qc-e2e-copies-"));
    const finishedName = "moravel-qc-playback-Earlie.mp4";
    writeFileSync(join(temp, finishedName), finishedCopy);
    const copies = () => playbackCopiesIn(temp);
    const launch = () => launchApp({ openAnswer: source, env: { TMPDIR: temp } });

    // Starts a copy and gives its file's name once FFmpeg has written part of it.
    const startCopy = async (app) => {
      const { driver } = app;
      await pageReady(driver);
      await button(driver, "Open movie…").click();
      await waitInPage(
        driver,
        "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Prepare compatible playback')",
        20000,
        "the offer of a playback copy",
      );
      await button(driver, "Prepare compatible playback").click();
      await preparationProgressed(driver, 60000, "the first progress");
      const made = copies().filter((name) => name !== finishedName);
      assert.equal(made.length, 1, `one copy is being written: ${made}`);
      assert.ok(ffmpegReading(source).length > 0, "FFmpeg runs");
      return made[0];
    };

    const ends = [
      ["the window closed", (app) => app.driver.close()],
      ["SIGTERM", (app) => process.kill(app.appPid(), "SIGTERM")],
    ];
    for (const [how, end] of ends) {
      const app = await launch();
      try {
        const pid = app.appPid();
        await startCopy(app);
        await end(app);
        await waitFor(() => !running(pid), 10000, `the application to end after ${how}`);
        await waitFor(() => ffmpegReading(source).length === 0, 5000, `FFmpeg to end after ${how}`);
        assert.deepEqual(copies(), [finishedName], `after ${how}`);
      } finally {
        await app.quit();
      }
    }

    // Nothing of ours runs after a kill: the half-written copy stays until the next start.
    const killed = await launch();
    let left;
    try {
      const pid = killed.appPid();
      left = await startCopy(killed);
      await screenshot(killed.driver, "playback-copies-preparing");
      process.kill(pid, "SIGKILL");
      await waitFor(() => !running(pid), 10000, "the application to end after SIGKILL");
      await waitFor(() => ffmpegReading(source).length === 0, 5000, "FFmpeg to end after SIGKILL");
      assert.deepEqual(copies().sort(), [finishedName, left].sort());
    } finally {
      await killed.quit();
    }

    const next = await launch();
    try {
      await pageReady(next.driver);
      assert.deepEqual(copies(), [finishedName], "the next start removed the copy the kill left");
      await screenshot(next.driver, "playback-copies-next-start");
    } finally {
      await next.quit();
    }
  });
});
