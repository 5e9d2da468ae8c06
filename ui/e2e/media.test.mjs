// The player's bytes: the loopback media server, through the real player and from outside.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  appBinary,
  bridge,
  freshDataHome,
  h264Movie,
  launchApp,
  movie,
  pageReady,
  screenshot,
  stopAll,
} from "./harness.mjs";

after(stopAll);

// Plays url in a muted <video>: resolves once currentTime has advanced, then after a seek.
async function playAndSeek(driver, url, seekTo) {
  return driver.executeAsyncScript(
    `const [url, seekTo, done] = arguments;
     const video = document.createElement("video");
     video.muted = true;
     video.style = "position:fixed;right:0;bottom:0;width:320px;height:240px;z-index:9";
     document.body.appendChild(video);
     const fail = (why) => done({ error: why + " " + (video.error ? video.error.code + " " + video.error.message : "") });
     video.onerror = () => fail("error");
     setTimeout(() => fail("timed out at " + video.currentTime), 25000);
     video.src = url;
     video.play().catch((e) => fail("play: " + e));
     const started = () => {
       if (video.currentTime < 0.3) return;
       video.removeEventListener("timeupdate", started);
       const played = video.currentTime;
       video.addEventListener("seeked", () => done({ played, landed: video.currentTime, duration: video.duration }), { once: true });
       video.currentTime = seekTo;
     };
     video.addEventListener("timeupdate", started);`,
    url,
    seekTo,
  );
}

// One raw request to the server: { status } or { status: null } when it closed without a reply.
function rawGet(url, headers = {}) {
  return new Promise((resolve) => {
    const req = request(url, { headers, agent: false }, (res) => {
      res.resume();
      res.on("end", () => resolve({ status: res.statusCode }));
    });
    req.on("error", () => resolve({ status: null }));
    req.setTimeout(5000, () => {
      req.destroy();
      resolve({ status: null });
    });
    req.end();
  });
}

describe("the loopback media server", () => {
  let app;
  let url;
  before(async () => {
    app = await launchApp({ openAnswer: h264Movie() });
    await pageReady(app.driver);
    const opened = await bridge(app.driver, { kind: "invoke", command: "open_movie", args: {} });
    assert.ok(opened.ok, JSON.stringify(opened));
    const answer = await bridge(app.driver, { kind: "mediaUrl", key: opened.ok.playbackKey });
    assert.ok(answer.ok, JSON.stringify(answer));
    url = answer.ok;
  });
  after(() => app?.quit());

  test("its address is the policy's media origin, a token and the key", async () => {
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/movie-\d+$/);
  });

  test("an H.264/AAC movie plays in a <video> and a seek lands", async () => {
    const result = await playAndSeek(app.driver, url, 2.5);
    assert.ok(!result.error, result.error);
    assert.ok(result.played >= 0.3);
    assert.ok(Math.abs(result.landed - 2.5) < 0.1, `landed at ${result.landed}`);
    assert.ok(Math.abs(result.duration - 4) < 0.2, `duration ${result.duration}`);
    await screenshot(app.driver, "playing-movie");
  });

  test("answers 404 without the token and nothing to another Host", async () => {
    const { origin, pathname } = new URL(url);
    const key = pathname.split("/")[2];
    assert.equal((await rawGet(url, { Range: "bytes=0-99" })).status, 206);
    assert.equal((await rawGet(`${origin}/${key}`)).status, 404);
    assert.equal((await rawGet(`${origin}/${"0".repeat(32)}/${key}`)).status, 404);
    assert.equal((await rawGet(url, { Host: "evil.example" })).status, null);
    assert.equal((await rawGet(url, { Host: `localhost:${new URL(url).port}` })).status, null);
  });
});

// The user's http_proxy is set: the player's reader would send the movie's request to it.
test("a ProRes movie with PCM sound plays in the window of a user with an HTTP proxy", async () => {
  // prettier-ignore
  const path = movie("e2e-prores-pcm.mov", [
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
    "-c:v", "prores_ks", "-profile:v", "2", "-c:a", "pcm_s16le", "-shortest",
  ]);
  // Only the application gets the proxy: the driver's own loopback connections would go to it too.
  const wrapper = join(freshDataHome(), "moravel_qc-behind-a-proxy");
  writeFileSync(wrapper, `#!/bin/sh\nhttp_proxy=http://127.0.0.1:9 exec '${appBinary}' "$@"\n`, { mode: 0o755 });
  const app = await launchApp({ openAnswer: path, binary: wrapper });
  try {
    await pageReady(app.driver);
    const opened = await bridge(app.driver, { kind: "invoke", command: "open_movie", args: {} });
    assert.ok(opened.ok, JSON.stringify(opened));
    const url = (await bridge(app.driver, { kind: "mediaUrl", key: opened.ok.playbackKey })).ok;
    const result = await playAndSeek(app.driver, url, 1.5);
    assert.ok(!result.error, result.error);
    assert.ok(Math.abs(result.landed - 1.5) < 0.1, `landed at ${result.landed}`);
  } finally {
    await app.quit();
  }
});
