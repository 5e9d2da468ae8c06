// Self-update in the real application: a test build whose release channel is a loopback feed
// signed with a key made here by minisign. The release it installs is a small launcher that
// starts the same program as version 0.5.0, so the restarted process can say which it is.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import {
  buildDir,
  chooseMenuUntil,
  launchApp,
  pageReady,
  screenshot,
  stopAll,
  waitFor,
  waitInPage,
} from "./harness.mjs";

const testBuild = join(buildDir, "bin", "moravel_qc_update_test");
const restarted = new Set();

after(() => {
  for (const pid of restarted) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  stopAll();
});

function makeKey(dir, name) {
  execFileSync("minisign", ["-G", "-W", "-p", join(dir, `${name}.pub`), "-s", join(dir, `${name}.sec`)], {
    stdio: "ignore",
  });
  return join(dir, `${name}.sec`);
}

function sign(secretKey, file) {
  execFileSync("minisign", ["-S", "-s", secretKey, "-m", file, "-x", `${file}.minisig`, "-t", "Moravel QC 0.5.0"], {
    stdio: "ignore",
  });
  return readFileSync(`${file}.minisig`, "utf8");
}

// Serves the feed and the archive; the archive's second half waits until `release()` is called,
// so the page can be seen mid-download.
async function releaseServer(archive, signature) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const server = createServer(async (request, response) => {
    const origin = `http://127.0.0.1:${server.address().port}`;
    if (request.url === "/qc/latest.json") {
      response.setHeader("Content-Type", "application/json");
      response.end(
        JSON.stringify({
          version: "0.5.0",
          notes: "Faster scans.",
          pub_date: "2026-12-14T00:00:00Z",
          platforms: { "linux-x86_64": { url: `${origin}/qc/moravel_qc-0.5.0`, signature } },
        }),
      );
    } else if (request.url === "/qc/moravel_qc-0.5.0") {
      response.setHeader("Content-Length", archive.length);
      response.write(archive.subarray(0, archive.length / 2));
      await held;
      response.end(archive.subarray(archive.length / 2));
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, feed: `http://127.0.0.1:${server.address().port}/qc/latest.json`, release };
}

// An installed copy of the test build, and a release that launches it as 0.5.0.
function layout() {
  const dir = mkdtempSync(join(tmpdir(), "moravel-qc-update-"));
  mkdirSync(join(dir, "app"));
  const installed = join(dir, "app", "moravel_qc");
  copyFileSync(testBuild, installed);
  chmodSync(installed, 0o755);
  const archivePath = join(dir, "moravel_qc-0.5.0");
  // Padding makes the download long enough to show a progress figure.
  const launcher = `#!/bin/sh\nMORAVEL_QC_TEST_VERSION=0.5.0 exec '${testBuild}' "$@"\n#${"-".repeat(1 << 20)}\n`;
  writeFileSync(archivePath, launcher);
  const key = makeKey(dir, "release");
  const pubkey = readFileSync(join(dir, "release.pub")).toString("base64");
  return { dir, installed, archivePath, archive: readFileSync(archivePath), key, pubkey };
}

// Serves the feed and an archive that trickles: 1000 bytes, then one byte every 20 s, at most
// ten of them; every connection ends when the server closes.
async function tricklingServer(archive, signature) {
  const sockets = new Set();
  const timers = new Set();
  const server = createServer((request, response) => {
    const origin = `http://127.0.0.1:${server.address().port}`;
    if (request.url === "/qc/latest.json") {
      response.setHeader("Content-Type", "application/json");
      response.end(
        JSON.stringify({
          version: "0.5.0",
          pub_date: "2026-12-14T00:00:00Z",
          platforms: { "linux-x86_64": { url: `${origin}/qc/moravel_qc-0.5.0`, signature } },
        }),
      );
    } else if (request.url === "/qc/moravel_qc-0.5.0") {
      response.setHeader("Content-Length", archive.length);
      response.write(archive.subarray(0, 1000));
      let sent = 1000;
      const timer = setInterval(() => {
        if (sent >= 1010 || response.destroyed) return clearInterval(timer);
        response.write(archive.subarray(sent, sent + 1));
        sent += 1;
      }, 20000);
      timers.add(timer);
      response.on("close", () => clearInterval(timer));
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    feed: `http://127.0.0.1:${server.address().port}/qc/latest.json`,
    close() {
      for (const timer of timers) clearInterval(timer);
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

// Waits inside the page until its text holds `text`: true, or false after timeoutMs.
function pageShows(driver, text, timeoutMs) {
  return waitInPage(driver, (text) => document.body.innerText.includes(text), timeoutMs, `“${text}”`, {
    args: [text],
  }).then(
    () => true,
    () => false,
  );
}

const isDownload = (name) => /^\.moravel_qc-update-[A-Za-z0-9]{6}$/.test(name);

// Waits inside the page until the main area's text matches `pattern` (a RegExp or a text it contains).
function waitMainText(driver, pattern, timeoutMs, what) {
  const [source, flags] = pattern instanceof RegExp ? [pattern.source, pattern.flags] : [null, ""];
  return waitInPage(
    driver,
    (text, source, flags) => {
      const shown = document.querySelector("main")?.innerText ?? "";
      return source === null ? shown.includes(text) : new RegExp(source, flags).test(shown);
    },
    timeoutMs,
    what,
    { args: [typeof pattern === "string" ? pattern : null, source, flags] },
  );
}

async function offerShown(app) {
  const { driver } = app;
  await pageReady(driver);
  // The check itself may take a while: each choice of the menu item waits 5 s for the offer.
  await chooseMenuUntil(
    driver,
    "qc-check-for-updates",
    (text) => (document.querySelector("main")?.innerText ?? "").includes(text),
    20000,
    "the offer",
    { args: ["Moravel QC 0.5.0 is ready to install."] },
    5000,
  );
  return driver;
}

describe("self-update", () => {
  test("finds a signed release, downloads it with a progress figure, installs it and restarts into it", async () => {
    const files = layout();
    const { server, feed, release } = await releaseServer(files.archive, sign(files.key, files.archivePath));
    const app = await launchApp({
      binary: files.installed,
      env: { MORAVEL_QC_TEST_FEED: feed, MORAVEL_QC_TEST_PUBKEY: files.pubkey, MORAVEL_QC_TEST_VERSION: "0.4.0" },
    });
    try {
      assert.equal(files.pubkey.length, 152);
      const driver = await offerShown(app);
      await screenshot(driver, "update-available");
      await driver.findElement(By.xpath("//button[normalize-space()='Restart to update']")).click();
      await waitMainText(driver, /Downloading Moravel QC 0\.5\.0… \d+%/, 10000, "the progress figure");
      await screenshot(driver, "update-downloading");
      release();
      const started = await waitFor(
        () => app.log().find((line) => line.kind === "started" && line.version === "0.5.0"),
        20000,
        "the restarted application",
      );
      restarted.add(Number(started.pid));
      assert.deepEqual(readFileSync(files.installed), files.archive);
      assert.deepEqual(readdirSync(join(files.dir, "app")), ["moravel_qc"]);
    } finally {
      release();
      server.close();
      await app.quit();
    }
  });

  test("a download that trickles fails within 45 s, and a download cut short is gone at the next start", async (t) => {
    const files = layout();
    const appDir = join(files.dir, "app");
    const trickle = await tricklingServer(files.archive, sign(files.key, files.archivePath));
    const env = {
      MORAVEL_QC_TEST_FEED: trickle.feed,
      MORAVEL_QC_TEST_PUBKEY: files.pubkey,
      MORAVEL_QC_TEST_VERSION: "0.4.0",
    };
    // Names beside the executable that only look like a download.
    for (const name of [".moravel_qc-update-notes", ".moravel_qc-update-AbC12"])
      writeFileSync(join(appDir, name), "keep");
    try {
      // A first run quits mid-download and leaves its hidden file behind.
      const first = await launchApp({ binary: files.installed, env });
      try {
        const driver = await offerShown(first);
        await driver.findElement(By.xpath("//button[normalize-space()='Restart to update']")).click();
        assert.ok(await pageShows(driver, "Downloading Moravel QC 0.5.0…", 10000), "the download did not start");
        assert.equal(readdirSync(appDir).filter(isDownload).length, 1);
        process.kill(first.appPid(), "SIGTERM");
      } finally {
        await first.quit();
      }
      assert.equal(readdirSync(appDir).filter(isDownload).length, 1, "the cut download stays until the next start");

      const second = await launchApp({ binary: files.installed, env });
      try {
        const driver = await offerShown(second);
        assert.deepEqual(readdirSync(appDir).sort(), [
          ".moravel_qc-update-AbC12",
          ".moravel_qc-update-notes",
          "moravel_qc",
        ]);
        await driver.findElement(By.xpath("//button[normalize-space()='Restart to update']")).click();
        const clicked = Date.now();
        assert.ok(await pageShows(driver, "Downloading Moravel QC 0.5.0…", 10000), "the download did not start");
        const failed = await pageShows(driver, "Couldn’t install the update. Check for updates to try again.", 45000);
        const seconds = (Date.now() - clicked) / 1000;
        t.diagnostic(`the stalled download ended ${seconds.toFixed(1)} s after the click`);
        await screenshot(driver, "update-stalled");
        assert.ok(failed, "the stalled download was still on screen after 45 s");
        assert.ok(seconds >= 29 && seconds < 45, `the stalled download ended after ${seconds} s`);
        assert.deepEqual(readFileSync(files.installed), readFileSync(testBuild));
        assert.deepEqual(readdirSync(appDir).sort(), [
          ".moravel_qc-update-AbC12",
          ".moravel_qc-update-notes",
          "moravel_qc",
        ]);
        // The page is usable again: the notice can be dismissed.
        await driver.findElement(By.xpath("//button[@aria-label='Dismiss update notice']")).click();
      } finally {
        await second.quit();
      }
    } finally {
      trickle.close();
    }
  });

  test("refuses a release signed with another key and replaces nothing", async () => {
    const files = layout();
    const otherKey = makeKey(files.dir, "other");
    const { server, feed, release } = await releaseServer(files.archive, sign(otherKey, files.archivePath));
    release();
    const app = await launchApp({
      binary: files.installed,
      env: { MORAVEL_QC_TEST_FEED: feed, MORAVEL_QC_TEST_PUBKEY: files.pubkey, MORAVEL_QC_TEST_VERSION: "0.4.0" },
    });
    try {
      const driver = await offerShown(app);
      await driver.findElement(By.xpath("//button[normalize-space()='Restart to update']")).click();
      await waitMainText(driver, "Couldn’t install the update. Check for updates to try again.", 20000, "the refusal");
      await screenshot(driver, "update-refused");
      assert.deepEqual(readFileSync(files.installed), readFileSync(testBuild));
      assert.deepEqual(readdirSync(join(files.dir, "app")), ["moravel_qc"]);
      assert.equal(app.log().filter((line) => line.kind === "started").length, 1);
    } finally {
      server.close();
      await app.quit();
    }
  });
});
