import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { freshDataHome, launchApp, pageReady, recordBridge, screenshot, stopAll, waitInPage } from "./harness.mjs";
import { bodyText, chooseRow, click, plantedMovie, recorded, waitIdle, waitText } from "./page.mjs";

after(stopAll);

let planted;
before(() => {
  planted = plantedMovie();
});

async function openAndScan(driver) {
  await click(driver, "Open movie…");
  await click(driver, "Scan movie", 30000);
}

// Clicks a finding row of a group, then one of the review chips of the selected finding.
async function review(driver, group, rowIndex, choice) {
  await driver.executeScript(
    `const toggle = [...document.querySelectorAll(".finding-group-summary")]
       .find((b) => b.querySelector(".finding-group-label").textContent === arguments[0]);
     if (toggle.getAttribute("aria-expanded") === "false") toggle.click();`,
    group,
  );
  await chooseRow(driver, group, rowIndex);
  const chip = await driver.findElement(
    By.xpath(
      `//ol[@aria-label="${group}"]/preceding-sibling::div[contains(@class,"selected-finding")]//label[normalize-space(.)="${choice}"]`,
    ),
  );
  await chip.click();
}

async function decisions(driver, group) {
  return driver.executeScript(
    `return [...document.querySelectorAll('ol[aria-label="' + arguments[0] + '"] .finding-row')]
       .map((row) => row.querySelector(".finding-decision")?.textContent ?? "")`,
    group,
  );
}

describe("page flow in the real application", () => {
  test("open, scan with live progress, identify, then cancel a second scan", async () => {
    const app = await launchApp({ openAnswer: planted });
    try {
      const { driver } = app;
      await pageReady(driver);
      await recordBridge(driver);
      await openAndScan(driver);
      const seen = await waitInPage(
        driver,
        `const line = document.querySelector(".scan-progress-text");
         return line && /\\d{2}:\\d{2}:\\d{2}\\.\\d{3}/.test(line.textContent) ? line.textContent : null;`,
        60000,
        "live progress",
      );
      assert.match(seen, /\d{2}:\d{2}:\d{2}\.\d{3}/);
      await waitText(driver, "Scan results", 120000);
      await waitIdle(driver);
      const [identify] = await recorded(driver, "identify_movie");
      assert.ok(identify, "the scan with findings is followed by an identification");
      assert.match(identify.ok, /^[0-9a-f]{64}$/);
      const text = await bodyText(driver);
      assert.match(text, /Black picture/);
      assert.match(text, /Possible glitch/);
      await screenshot(driver, "page-flow-scanned");

      await click(driver, "Scan movie");
      await click(driver, "Cancel scan", 10000);
      await waitText(driver, "Scan cancelled. Showing the previous findings.", 60000);
      await waitIdle(driver);
      assert.equal((await recorded(driver, "identify_movie")).length, 1);
    } finally {
      await app.quit();
    }
  });

  test("a file that is not a movie fails with the host's text under Technical details", async () => {
    const folder = mkdtempSync(join(tmpdir(), "moravel-qc-notmovie-"));
    const path = join(folder, "notes.mov");
    writeFileSync(path, "These are notes, not a movie.\n");
    const app = await launchApp({ openAnswer: path });
    try {
      const { driver } = app;
      await pageReady(driver);
      await click(driver, "Open movie…");
      await waitText(driver, "Couldn’t open this movie.");
      const details = await driver.findElement(By.xpath('//details[summary[normalize-space(.)="Technical details"]]'));
      await details.findElement(By.css("summary")).click();
      const detail = await details.findElement(By.css("pre")).getText();
      assert.match(detail, /^notes\.mov — /);
      await screenshot(driver, "page-flow-not-a-movie");
    } finally {
      await app.quit();
    }
  });

  test("review choices export byte for byte and survive a restart", async () => {
    const dataHome = freshDataHome();
    const saveAnswer = join(mkdtempSync(join(tmpdir(), "moravel-qc-export-")), "review.md");
    let app = await launchApp({ openAnswer: planted, saveAnswer, dataHome });
    try {
      const { driver } = app;
      await pageReady(driver);
      await recordBridge(driver);
      await openAndScan(driver);
      await waitText(driver, "Scan results", 120000);
      await waitIdle(driver);
      await review(driver, "Video findings", 0, "Needs fix");
      await review(driver, "Audio findings", 0, "Intended");
      await click(driver, "Export review…");
      await waitText(driver, "Markdown review saved.");
      const [save] = await recorded(driver, "save_review");
      const saved = readFileSync(saveAnswer, "utf8");
      assert.equal(saved, save.message.args.markdown);
      assert.equal(statSync(saveAnswer).mode & 0o777, 0o600);
      assert.match(saved, /^\| Needs fix \| Black picture \|/m);
      assert.match(saved, /^\| Intended \| Possible audio dropout \|/m);
      assert.match(saved, /^\*\*Export ID\*\* `[0-9a-f]{12}` \(SHA-256 prefix\)$/m);
      await screenshot(driver, "page-flow-reviewed");
    } finally {
      await app.quit();
    }

    app = await launchApp({ openAnswer: planted, dataHome });
    try {
      const { driver } = app;
      await pageReady(driver);
      await openAndScan(driver);
      await waitText(driver, "Scan results", 120000);
      await waitIdle(driver);
      await driver.executeScript(
        `document.querySelectorAll('.finding-group-summary[aria-expanded="false"]').forEach((b) => b.click());`,
      );
      assert.equal((await decisions(driver, "Video findings"))[0], "Needs fix");
      assert.equal((await decisions(driver, "Audio findings"))[0], "Intended");
      await screenshot(driver, "page-flow-restored");
    } finally {
      await app.quit();
    }
  });
});
