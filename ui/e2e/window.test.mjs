// The real application: window, page, policy, bridge, Help menu and storage.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { By } from "selenium-webdriver";
import {
  bridge,
  freshDataHome,
  h264Movie,
  launchApp,
  movie,
  pageReady,
  recordBridge,
  recordedEvent,
  screenshot,
  stopAll,
  waitFor,
  waitInPage,
} from "./harness.mjs";

after(stopAll);

describe("the window and its page", () => {
  let app;
  after(() => app?.quit());

  test("opens at 1080 × 800 with its title and the page from its own files", async () => {
    app = await launchApp();
    const { driver } = app;
    await pageReady(driver);
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1080, 800]);
    assert.equal(await driver.getTitle(), "Moravel QC");
    assert.match(await driver.getCurrentUrl(), /^moravel-qc:\/\/app\//);
    assert.deepEqual(await driver.executeScript("return window.__qcConsoleErrors"), []);
    await screenshot(driver, "window-start");
  });

  test("serves every page file with its type, the policy and nosniff", async () => {
    const headers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const script = document.querySelector("script[type=module]").src;
      Promise.all(["/index.html", script].map((u) => fetch(u))).then((rs) => done(rs.map((r) => ({
        status: r.status,
        type: r.headers.get("content-type"),
        policy: r.headers.get("content-security-policy"),
        nosniff: r.headers.get("x-content-type-options"),
      }))), (e) => done(String(e)));`);
    assert.equal(headers.length, 2);
    for (const h of headers) {
      assert.equal(h.status, 200);
      assert.match(h.policy, /^default-src 'self'; connect-src 'self' ipc: http:\/\/ipc\.localhost;/);
      assert.equal(h.nosniff, "nosniff");
    }
    assert.match(headers[0].type, /^text\/html/);
    assert.match(headers[1].type, /^text\/javascript/);
  });

  test("refuses an inline script and a data: video", async () => {
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.body.appendChild(s);
      const v = document.createElement("video");
      v.onerror = () => done({ inline: window.__inlineRan === true, video: "refused" });
      v.onloadedmetadata = () => done({ inline: window.__inlineRan === true, video: "played" });
      v.src = "data:video/mp4;base64,AAAAIGZ0eXBpc29tAAACAGlzb21pc28yYXZjMW1wNDE=";
      setTimeout(() => done({ inline: window.__inlineRan === true, video: "silent" }), 3000);`);
    assert.equal(result.inline, false);
    assert.notEqual(result.video, "played");
    const errors = await app.driver.executeScript("return window.__qcConsoleErrors");
    assert.ok(
      errors.some((e) => e.startsWith("policy: script-src")),
      errors.join("\n"),
    );
  });

  test("stays on its own origin: no navigation away, no new window", async () => {
    const { driver } = app;
    const opened = await driver.executeScript(`
      const w = window.open("https://example.com/", "_blank");
      location.href = "https://example.com/";
      return w === null;`);
    assert.equal(opened, true);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await driver.getCurrentUrl(), /^moravel-qc:\/\/app\//);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    await pageReady(driver);
  });

  // Launched without a dialog answer: the dialog is cancelled.
  test("a cancelled dialog answers null", async () => {
    assert.deepEqual(await bridge(app.driver, { kind: "invoke", command: "open_movie", args: {} }), { ok: null });
  });

  test("answers the bridge's shell functions and refuses what it does not know", async () => {
    const { driver } = app;
    const cases = [
      [{ kind: "invoke", command: "update_channel_ready", args: {} }, { ok: false }],
      [{ kind: "appVersion" }, { ok: "0.4.0" }],
      [
        { kind: "invoke", command: "Update_channel_ready", args: {} },
        { error: "command Update_channel_ready not found" },
      ],
      [
        { kind: "invoke", command: "scan_movie", args: { method: "automatic", progress: { __channel: 1 } } },
        { error: "Open a movie first." },
      ],
      [{ kind: "updaterCheck" }, { error: "In-app updates are available in signed releases." }],
      [{ kind: "listen", event: "qc-check-for-updates" }, { ok: null }],
    ];
    for (const [message, expected] of cases)
      assert.deepEqual(await bridge(driver, message), expected, JSON.stringify(message));
  });

  test("passes the Help menu's two events to the page and answers the other two itself", async () => {
    const { driver } = app;
    await recordBridge(driver);
    for (const id of ["qc-check-for-updates", "qc-third-party-licenses", "qc-about", "qc-ffmpeg-help"])
      assert.deepEqual(await bridge(driver, { kind: "automationMenu", id }), { ok: null });
    const pushes = await waitInPage(
      driver,
      "return window.__qcPushes.length >= 2 && window.__qcPushes",
      5000,
      "the menu events",
      { events: [recordedEvent] },
    );
    assert.deepEqual(pushes, [
      { kind: "event", event: "qc-check-for-updates", payload: null },
      { kind: "event", event: "qc-third-party-licenses", payload: null },
    ]);
    assert.deepEqual(
      app.log().filter((line) => line.kind !== "painted" && line.kind !== "started"),
      [
        {
          kind: "message",
          title: "Moravel Film Quality Control",
          text: "Version 0.4.0\nPublished by Tarnwell LLC\nhttps://tarnwell.example/moravel-qc/",
        },
        { kind: "url", url: "https://tarnwell.example/moravel-qc/#install-ffmpeg" },
      ],
    );
  });
});

describe("opening a movie", () => {
  test("“Open movie…” with the dialog's answer reaches the page as an OpenedMovie", async () => {
    const path = h264Movie();
    const app = await launchApp({ openAnswer: path });
    try {
      const { driver } = app;
      await pageReady(driver);
      await recordBridge(driver);
      await driver.findElement(By.xpath("//button[normalize-space()='Open movie…']")).click();
      // The page's own start-up calls may answer after recording began: only open_movie counts.
      const replies = await waitInPage(
        driver,
        `const r = window.__qcReplies.filter((e) => e.message.command === "open_movie");
         return r.length > 0 && r;`,
        20000,
        "the open_movie reply",
        { events: [recordedEvent] },
      );
      assert.equal(replies.length, 1, JSON.stringify(replies));
      const opened = replies[0].ok;
      assert.ok(opened, JSON.stringify(replies[0]));
      assert.match(opened.playbackKey, /^movie-\d+$/);
      assert.equal(opened.inspection.fileName, "e2e-h264-aac.mp4");
      // The page leaves its empty state once it holds the opened movie.
      await waitInPage(
        driver,
        "return !document.querySelector('.empty-state')",
        5000,
        "the page to take the opened movie",
      );
      await screenshot(driver, "opened-movie");

      // A progress channel: the host's pushes reach the page's channel number, indexes from 0.
      const identified = await bridge(driver, {
        kind: "invoke",
        command: "identify_movie",
        args: { progress: { __channel: 7 } },
      });
      assert.match(identified.ok, /^[0-9a-f]{64}$/, JSON.stringify(identified));
      const progress = await waitInPage(
        driver,
        `const p = window.__qcPushes.filter((m) => m.kind === "channel");
         return p.length > 0 && p;`,
        5000,
        "identification progress",
        { events: [recordedEvent] },
      );
      assert.deepEqual(progress[0], { kind: "channel", id: 7, index: 0, message: 0 });
      // Progress is batched on its way to the page, yet all of a command's progress comes before
      // its reply: none arrives in the next 300 ms.
      const [atReply, after] = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const atReply = window.__qcReplies.find((r) => r.message.command === "identify_movie").pushesAtReply;
        setTimeout(() => done([atReply, window.__qcPushes.slice(atReply).filter((m) => m.kind === "channel").length]), 300);`);
      assert.ok(atReply >= progress.length, `${atReply} pushes before the reply`);
      assert.equal(after, 0, "progress pushed after the reply");
      // The page hands progress on as it comes: the host keeps the order.
      const indexes = await driver.executeScript(
        `return window.__qcPushes.filter((m) => m.kind === "channel" && m.id === 7).map((m) => m.index);`,
      );
      assert.deepEqual(
        indexes,
        indexes.map((_, i) => i),
        "progress pushed out of index order",
      );
    } finally {
      await app.quit();
    }
  });
});

describe("while a scan runs", () => {
  test("another inspection is refused at once, and quitting ends the process at once", async () => {
    // prettier-ignore
    const path = movie("e2e-long-720p.mp4", [
      "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=40", "-c:v", "libx264", "-preset", "ultrafast",
    ]);
    const app = await launchApp({ openAnswer: path });
    const { driver } = app;
    await pageReady(driver);
    assert.ok((await bridge(driver, { kind: "invoke", command: "open_movie", args: {} })).ok);
    await driver.executeScript(`
      window.__scan = "running";
      window.webkit.messageHandlers.qc.postMessage({ kind: "invoke", command: "scan_movie",
        args: { method: "compatibility", progress: { __channel: 1 } } }).then(() => (window.__scan = "done"), (e) => (window.__scan = String(e)));`);
    await new Promise((r) => setTimeout(r, 300));
    const started = Date.now();
    const refused = await bridge(driver, { kind: "invoke", command: "inspect_samples", args: {} });
    const waited = Date.now() - started;
    assert.deepEqual(refused, { error: "An inspection is already in progress." });
    assert.ok(waited < 1000, `answered after ${waited} ms`);
    assert.equal(await driver.executeScript("return window.__scan"), "running");

    const pid = app.appPid();
    assert.ok(pid);
    const quitAt = Date.now();
    await driver.close().catch(() => {});
    await waitFor(
      () => !existsSync(`/proc/${pid}/stat`) || readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z "),
      5000,
      "the process to end",
    );
    assert.ok(Date.now() - quitAt < 5000);
    await app.quit();
  });
});

test("local storage written in one run is read in the next", async () => {
  const dataHome = freshDataHome();
  const first = await launchApp({ dataHome });
  const stamp = `kept-${Date.now()}`;
  try {
    await pageReady(first.driver);
    await first.driver.executeScript("localStorage.setItem('qc-e2e', arguments[0])", stamp);
  } finally {
    await first.quit();
  }
  const second = await launchApp({ dataHome });
  try {
    await pageReady(second.driver);
    assert.equal(await second.driver.executeScript("return localStorage.getItem('qc-e2e')"), stamp);
  } finally {
    await second.quit();
  }
});
