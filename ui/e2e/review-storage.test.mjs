// Review choices on a data folder that takes nothing, and one window per data folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import {
  appBinary,
  freshDataHome,
  launchApp,
  pageReady,
  screenshot,
  stopAll,
  waitFor,
  waitInPage,
} from "./harness.mjs";
import { chooseRow, plantedMovie } from "./page.mjs";

after(stopAll);

const saveWarning = "Review choices could not be saved on this device.";

let planted;
before(() => {
  planted = plantedMovie();
});

// Waits inside the page until the expression holds.
const waitHolds = (driver, expression, what, timeoutMs = 30000) =>
  waitInPage(driver, `return !!(${expression});`, timeoutMs, what);

const enabled = (name) =>
  `[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === ${JSON.stringify(name)} &&
     !b.disabled && b.getAttribute("aria-disabled") !== "true")`;
const shows = (text) => `document.body.textContent.includes(${JSON.stringify(text)})`;

async function press(driver, name) {
  await waitHolds(driver, enabled(name), `the button “${name}”`, 60000);
  await driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(name)} and not(@disabled)]`)).click();
}

async function openAndScan(driver) {
  await pageReady(driver);
  await press(driver, "Open movie…");
  await press(driver, "Scan movie");
  await waitHolds(
    driver,
    `${shows("Scan results")} && ${enabled("Scan movie")}`,
    "the scan and identification",
    180000,
  );
}

// Clicks a finding row of a group, then one of the review chips of the selected finding.
async function review(driver, group, rowIndex, choice) {
  await driver.executeScript(
    `document.querySelectorAll('.finding-group-summary[aria-expanded="false"]').forEach((b) => b.click());`,
  );
  await chooseRow(driver, group, rowIndex);
  const chip = await driver.findElement(
    By.xpath(
      `//ol[@aria-label="${group}"]/preceding-sibling::div[contains(@class,"selected-finding")]//label[normalize-space(.)="${choice}"]`,
    ),
  );
  await chip.click();
}

// One choice in each group on a data folder that takes nothing: the warning must show.
async function chooseBothUnsaved(driver) {
  await openAndScan(driver);
  await review(driver, "Video findings", 0, "Needs fix");
  await review(driver, "Audio findings", 0, "Intended");
  await waitHolds(driver, shows(saveWarning), "the warning");
}

async function decisions(driver) {
  await driver.executeScript(
    `document.querySelectorAll('.finding-group-summary[aria-expanded="false"]').forEach((b) => b.click());`,
  );
  return driver.executeScript(
    `return ["Video findings", "Audio findings"].map((group) =>
       [...document.querySelectorAll('ol[aria-label="' + group + '"] .finding-row')]
         .map((row) => row.querySelector(".finding-decision")?.textContent ?? "")[0])`,
  );
}

async function exportReview(driver, path) {
  await press(driver, "Export review…");
  await waitHolds(driver, shows("Markdown review saved."), "the saved review");
  return readFileSync(path, "utf8");
}

// A 1 MiB file system for the data folder: "full", "readOnly" or "free". Null where this
// machine does not let the test mount one (mounting needs root, as on CI).
function smallFolder(state) {
  const folder = mkdtempSync(join(tmpdir(), "moravel-qc-small-data-"));
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", folder], { stdio: "pipe" });
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    return { skip: `cannot mount a small file system here (${String(error.stderr ?? error).trim()})` };
  }
  const fill = join(folder, "fill");
  if (state === "readOnly") {
    mkdirSync(join(folder, "moravel-qc", "webkit"), { recursive: true });
    execFileSync("mount", ["-o", "remount,ro", folder]);
  } else if (state === "full") {
    try {
      execFileSync("dd", ["if=/dev/zero", `of=${fill}`, "bs=4k"], { stdio: "ignore" });
    } catch {
      // Ends with "No space left on device": the point.
    }
  }
  return {
    folder,
    free: () => rmSync(fill, { force: true }),
    remove() {
      execFileSync("umount", ["-l", folder]);
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

describe("review choices on a data folder that takes nothing", () => {
  for (const [state, name] of [
    ["full", "a full data folder"],
    ["readOnly", "a read-only data folder"],
  ]) {
    test(`${name}: both choices stay on screen and reach the export, and the warning shows`, async (t) => {
      const small = smallFolder(state);
      if (small.skip) return t.skip(small.skip);
      const saveAnswer = join(mkdtempSync(join(tmpdir(), "moravel-qc-export-")), "review.md");
      const app = await launchApp({ openAnswer: planted, saveAnswer, env: { XDG_DATA_HOME: small.folder } });
      try {
        const { driver } = app;
        await chooseBothUnsaved(driver);
        // Past the read-back of any write: nothing chosen has gone.
        await driver.sleep(1500);
        assert.deepEqual(await decisions(driver), ["Needs fix", "Intended"]);
        const saved = await exportReview(driver, saveAnswer);
        assert.match(saved, /^\| Needs fix \| Black picture \|/m);
        assert.match(saved, /^\| Intended \| Possible audio dropout \|/m);
        await screenshot(driver, `review-storage-${state}`);
      } finally {
        await app.quit();
        small.remove();
      }
    });
  }

  test("space freed during the run: the pending choices are written and a restart shows them", async (t) => {
    const small = smallFolder("full");
    if (small.skip) return t.skip(small.skip);
    const env = { XDG_DATA_HOME: small.folder };
    try {
      let app = await launchApp({ openAnswer: planted, env });
      try {
        const { driver } = app;
        await chooseBothUnsaved(driver);
        small.free();
        // Written, then read back: the warning goes.
        await waitHolds(driver, `!${shows(saveWarning)}`, "the pending choices to be written", 30000);
        await screenshot(driver, "review-storage-freed");
      } finally {
        await app.quit();
      }

      app = await launchApp({ openAnswer: planted, env });
      try {
        const { driver } = app;
        await openAndScan(driver);
        assert.deepEqual(await decisions(driver), ["Needs fix", "Intended"]);
        assert.ok(!(await driver.executeScript(`return ${shows(saveWarning)}`)));
      } finally {
        await app.quit();
      }
    } finally {
      small.remove();
    }
  });
});

// The application as a user starts it from a launcher: no automation, its own process.
function launchPlain(dataHome) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(appBinary, [], {
      env: { ...process.env, XDG_DATA_HOME: join(dataHome, "data"), XDG_CACHE_HOME: join(dataHome, "cache") },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let errors = "";
    child.stderr.on("data", (chunk) => (errors += chunk));
    const guard = setTimeout(() => child.kill("SIGKILL"), 15000);
    child.on("exit", (code, signal) => {
      clearTimeout(guard);
      resolve({ code, signal, ms: Date.now() - started, errors });
    });
  });
}

describe("one window per data folder", () => {
  test("a second launch raises the running window and ends at once with status 0; no choice is lost", async () => {
    const dataHome = freshDataHome();
    let app = await launchApp({ openAnswer: planted, dataHome });
    try {
      const { driver } = app;
      await openAndScan(driver);
      await review(driver, "Video findings", 0, "Needs fix");

      const second = await launchPlain(dataHome);
      assert.equal(second.signal, null, `the second launch did not end by itself\n${second.errors}`);
      assert.equal(second.code, 0, second.errors);
      assert.ok(second.ms < 5000, `the second launch took ${second.ms} ms`);
      await waitFor(() => app.log().some((entry) => entry.kind === "raised"), 10000, "the running window to be raised");

      // The first window carries on, and its storage is the only one.
      await review(driver, "Audio findings", 0, "Intended");
      assert.deepEqual(await decisions(driver), ["Needs fix", "Intended"]);
      await driver.sleep(1500);
      await screenshot(driver, "review-storage-second-launch");
    } finally {
      await app.quit();
    }

    app = await launchApp({ openAnswer: planted, dataHome });
    try {
      const { driver } = app;
      await openAndScan(driver);
      assert.deepEqual(await decisions(driver), ["Needs fix", "Intended"]);
    } finally {
      await app.quit();
    }
  });
});
