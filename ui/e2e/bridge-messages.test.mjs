// Hostile and odd messages through the real web view's bridge: each gets one answer and the
// application stays up.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bridge, h264Movie, launchApp, pageReady, screenshot, stopAll } from "./harness.mjs";

after(stopAll);

// Posts a message built inside the page (so the page's own strings reach the bridge as they
// are): { ok } or { error }.
function postBuilt(driver, build) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const message = (${build})();
     window.webkit.messageHandlers.qc.postMessage(message).then(
       (ok) => done({ ok: JSON.parse(ok) }),
       (e) => done({ error: e instanceof Error ? e.message : String(e) }));`,
  );
}

test("a lone surrogate is saved as U+FFFD, deep nesting and wide messages are refused, and odd kinds are answered", async () => {
  const saveAnswer = join(mkdtempSync(join(tmpdir(), "moravel-qc-bridge-")), "review.md");
  const app = await launchApp({ openAnswer: h264Movie(), saveAnswer });
  try {
    const { driver } = app;
    await pageReady(driver);
    assert.ok((await bridge(driver, { kind: "invoke", command: "open_movie", args: {} })).ok);

    const saved = await postBuilt(
      driver,
      `() => ({ kind: "invoke", command: "save_review",
      args: { markdown: "# Review " + String.fromCharCode(0xd83d) + "\\n" } })`,
    );
    assert.deepEqual(saved, { ok: true });
    assert.equal(readFileSync(saveAnswer, "utf8"), "# Review \uFFFD\n");

    // Deep enough to overflow a recursive walk in the sanitized build.
    const deep = await postBuilt(
      driver,
      `() => {
      let value = "x";
      for (let i = 0; i < 20000; i++) value = [value];
      return { kind: "invoke", command: "save_review", args: { markdown: value } };
    }`,
    );
    assert.deepEqual(deep, {
      error: "invalid argument `markdown` for command `save_review`: nested deeper than 64 levels",
    });

    // Wide messages are refused before anything writes them as JSON or reads them: WebKit's own
    // writer spends seconds on a large typed array, and reading an object of 80,000 keys took 5 s.
    const wide = "The page sent a message with more than 1000 members in one object or array; it was refused.";
    const typedArray = await postBuilt(
      driver,
      `() => ({ kind: "invoke", command: "save_review", args: { markdown: new Uint8Array(1 << 16) } })`,
    );
    assert.deepEqual(typedArray, { error: wide });
    const manyKeys = await postBuilt(
      driver,
      `() => {
      const extra = {};
      for (let i = 0; i < 80000; i++) extra["k" + i] = i;
      return { kind: "listen", event: "x", extra };
    }`,
    );
    assert.deepEqual(manyKeys, { error: wide });
    await screenshot(driver, "bridge-wide-messages-refused");

    assert.deepEqual(await bridge(driver, { kind: 7 }), { error: "The page sent a message without a kind." });
    assert.deepEqual(await bridge(driver, { kind: "automationMenu", id: 5 }), { error: "no such menu item" });
    assert.deepEqual(await bridge(driver, { kind: "appVersion" }), { ok: "0.4.0" });
  } finally {
    await app.quit();
  }
});
