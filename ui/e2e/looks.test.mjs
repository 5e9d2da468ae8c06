// What a person sees, at the window's opening size and at its minimum: each panel laid out
// as meant, with screenshots of both sizes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { launchApp, mediaEvents, movie, pageReady, screenshot, stopAll, waitInPage } from "./harness.mjs";
import { click, waitIdle, waitText } from "./page.mjs";

after(stopAll);

const sizes = [
  { name: "1080x800", width: 1080, height: 800 },
  { name: "560x420", width: 560, height: 420 },
];

// Ut Video alone, which the web view cannot play (FFmpeg can): long enough for a playback
// copy to show its progress. With sound beside it the web view would play the sound.
function unplayableMovie() {
  // prettier-ignore
  return movie("e2e-looks-utvideo.mov", [
    "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=30", "-c:v", "utvideo",
  ]);
}

// Two PCM tracks under a short H.264 picture: scanned in seconds.
function twoTrackMovie() {
  // prettier-ignore
  return movie("e2e-looks-two-pcm.mov", [
    "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=4",
    "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=4",
    "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=4",
    "-map", "0:v", "-map", "1:a", "-map", "2:a",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le",
  ]);
}

async function resize(driver, size) {
  await driver.manage().window().setRect({ width: size.width, height: size.height });
  await waitInPage(driver, (w) => window.innerWidth <= w, 5000, `the window at ${size.name}`, {
    args: [size.width],
    events: ["resize"],
  });
}

// A screenshot of each size with the element at the top of the view, then `check` at each size.
// Both shots are taken before a failed check is reported, so a failure shows both sizes.
async function atBothSizes(driver, name, css, check = async () => {}) {
  const failures = [];
  for (const size of sizes) {
    await resize(driver, size);
    await driver.executeScript(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: "start" })`);
    await screenshot(driver, `looks-${name}-${size.name}`);
    await check(size).catch((error) => failures.push(error));
  }
  await resize(driver, sizes[0]);
  if (failures.length > 0) throw failures[0];
}

const layout = (driver, script, ...args) => driver.executeScript(script, ...args);

// Waits in the page until the element's whole box is inside the view.
const inView = (driver, element, what) =>
  waitInPage(
    driver,
    (element) => {
      const r = element.getBoundingClientRect();
      return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
    },
    3000,
    what,
    { args: [element], events: ["scroll"] },
  );

describe("the window's panels at 1080 × 800 and 560 × 420", () => {
  let app;
  let path;
  let saveAnswer;
  // The dialog's answer stays one path; what lies there changes between openings.
  const placeAt = (source) => {
    copyFileSync(source, `${path}.next`);
    renameSync(`${path}.next`, path);
  };
  before(async () => {
    path = join(mkdtempSync(join(tmpdir(), "moravel-qc-looks-")), "looks.mov");
    placeAt(unplayableMovie());
    saveAnswer = join(mkdtempSync(join(tmpdir(), "moravel-qc-looks-export-")), "review.md");
    app = await launchApp({ openAnswer: path, saveAnswer });
    await pageReady(app.driver);
    await click(app.driver, "Open movie…");
    await waitInPage(app.driver, "return !!document.querySelector('.playback-help')", 20000, "the player's help", {
      events: mediaEvents,
    });
  });
  after(() => app?.quit());

  test("a movie the player cannot play: the help block, without an empty frame above it", async () => {
    const { driver } = app;
    await atBothSizes(driver, "player-help", ".timeline-panel", async (size) => {
      const facts = await layout(
        driver,
        `const help = document.querySelector(".playback-help");
         const video = document.querySelector('video[aria-label="Movie playback"]');
         const font = (e) => getComputedStyle(e).fontSize;
         return {
           status: font(help.querySelector("[role=alert]")),
           line: font(help.querySelector("p.muted")),
           video: video ? video.getBoundingClientRect().height : null,
         };`,
      );
      assert.equal(facts.status, facts.line, `${size.name}: the status line's size`);
      assert.equal(facts.video, 0, `${size.name}: the failed video element is kept but takes no room`);
    });
  });

  test("a playback copy in preparation shows a progress bar in the page's colours", async () => {
    const { driver } = app;
    await click(driver, "Prepare compatible playback");
    // Measured the moment it shows: a short copy may be done before a second look.
    const style = await waitInPage(
      driver,
      `const p = document.querySelector('progress[aria-label="Playback preparation progress"]');
       if (!p) return null;
       const s = getComputedStyle(p);
       return { appearance: s.webkitAppearance || s.appearance, width: p.getBoundingClientRect().width };`,
      30000,
      "the preparation's progress bar",
    );
    await driver.executeScript(`document.querySelector(".movie-player")?.scrollIntoView({ block: "center" })`);
    await screenshot(driver, "looks-playback-progress-1080x800");
    assert.equal(style.appearance, "none", "drawn by the page, not the platform");
    assert.ok(style.width > 160, `the bar is ${style.width} px wide`);
    await waitIdle(driver);
  });

  test("File details: each audio track's heading stands apart from the Audio heading", async () => {
    const { driver } = app;
    placeAt(twoTrackMovie());
    await click(driver, "Open movie…");
    await waitInPage(
      driver,
      "return document.querySelectorAll('.audio-groups h4').length === 2",
      20000,
      "the two tracks' details",
    );
    await atBothSizes(driver, "file-details", ".file-details", async (size) => {
      const gap = await layout(
        driver,
        `const block = document.querySelector('.track-block[aria-labelledby="file-details-audio"]');
         const range = document.createRange();
         range.selectNodeContents(block.querySelector("h3"));
         return block.querySelector(".audio-groups h4").getBoundingClientRect().left - range.getBoundingClientRect().right;`,
      );
      assert.ok(gap >= 8, `${size.name}: “Audio” and “Track 2” ${gap.toFixed(1)} px apart`);
    });
  });

  test("Delivery checks: a lone “Loudness target” keeps its natural width", async () => {
    const { driver } = app;
    await driver.executeScript(
      `const select = [...document.querySelectorAll(".delivery-checks label")]
         .find((l) => l.firstChild.textContent.trim() === "Preset").querySelector("select");
       select.value = "off";
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await waitInPage(
      driver,
      "return document.querySelectorAll('.delivery-options > label').length === 1",
      5000,
      "the lone loudness target",
    );
    await atBothSizes(driver, "delivery-lone-select", ".delivery-checks", async (size) => {
      const widths = await layout(
        driver,
        `const select = document.querySelector(".delivery-options > label select");
         return { select: select.getBoundingClientRect().width, panel: document.querySelector(".delivery-options").getBoundingClientRect().width };`,
      );
      assert.ok(widths.select < 300, `${size.name}: the select is ${widths.select} px wide in ${widths.panel} px`);
    });
  });

  test("“Markdown review saved.” is in view after an export from low on the page", async () => {
    const { driver } = app;
    await click(driver, "Scan movie");
    await waitText(driver, "Scan results", 120000);
    await waitIdle(driver);
    await resize(driver, sizes[1]);
    // The export button at the bottom edge, as after scrolling down to it.
    await driver.executeScript(`document.querySelector(".review-export").scrollIntoView({ block: "end" })`);
    await click(driver, "Export review…");
    const status = await waitText(driver, "Markdown review saved.");
    await screenshot(driver, "looks-export-status-560x420");
    await waitInPage(
      driver,
      (status) => {
        const r = status.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      },
      3000,
      "the export status in view",
      { args: [status], events: ["scroll"] },
    );
    await resize(driver, sizes[0]);
  });

  test("“Couldn’t save the review.” is in view after an export from low on the page", async () => {
    const { driver } = app;
    // The save's folder is gone: the host cannot write the review there.
    rmSync(dirname(saveAnswer), { recursive: true });
    // Both report panels open, so the export sits far below the top, as with a longer report.
    for (const summary of await driver.findElements(By.css("details.report-disclosure:not([open]) > summary"))) {
      await summary.click();
    }
    await driver.executeScript(`document.querySelector(".review-export").scrollIntoView({ block: "end" })`);
    await click(driver, "Export review…");
    await waitText(driver, "Couldn’t save the review.");
    await screenshot(driver, "looks-export-failure-1080x800");
    await inView(driver, await driver.findElement(By.css(".error-panel")), "the export's failure in view");
    assert.equal(await driver.findElement(By.css(".error-panel [role=alert]")).getText(), "Couldn’t save the review.");
  });

  test("a failure above the report keeps the report's spacing", async () => {
    const { driver } = app;
    // The next opening finds no movie at that path; the opened movie's report stays.
    writeFileSync(`${path}.next`, "not a movie\n");
    renameSync(`${path}.next`, path);
    await click(driver, "Open movie…");
    await waitText(driver, "Couldn’t open this movie.");
    await atBothSizes(driver, "failure-over-report", ".error-panel", async (size) => {
      const gap = await layout(
        driver,
        `return document.querySelector(".report").getBoundingClientRect().top -
           document.querySelector(".error-panel").getBoundingClientRect().bottom`,
      );
      assert.equal(gap, 12, `${size.name}: ${gap} px between the failure and the report`);
    });
  });

  test("“Couldn’t open this movie.” is in view when the page is scrolled down", async () => {
    const { driver } = app;
    await resize(driver, sizes[1]);
    // Clicked from a script: a pointer's click would first scroll the button, and the failure
    // under it, into view. The last failure's panel goes when the opening starts.
    await driver.executeScript(
      `window.__lastFailure = document.querySelector(".error-panel");
       window.scrollTo(0, document.documentElement.scrollHeight);
       [...document.querySelectorAll("button")].find((b) => b.textContent === "Open movie…").click();`,
    );
    await waitInPage(
      driver,
      `const panel = document.querySelector(".error-panel");
       return panel !== window.__lastFailure && panel;`,
      20000,
      "the opening's failure",
    );
    await screenshot(driver, "looks-open-failure-560x420");
    await inView(driver, await driver.findElement(By.css(".error-panel")), "the opening's failure in view");
    assert.equal(await driver.findElement(By.css(".error-panel [role=alert]")).getText(), "Couldn’t open this movie.");
    await resize(driver, sizes[0]);
  });
});
