// Bench: while a 1080p movie plays in the real window, does the playhead follow every
// presented frame, and how much page script runs per frame? Prints one summary line.
import { By } from "selenium-webdriver";
import { launchApp, movie, pageReady, stopAll, waitFor } from "../harness.mjs";

const seconds = Number(process.env.BENCH_PLAY_SECONDS ?? 8);
// prettier-ignore
const source = movie("bench-1080p-h264.mp4", [
  "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24:duration=30",
  "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
]);

// Wraps the frame callbacks and animation frames the page asks for and times each one: the
// page renders the playhead inside the callback, so that is the page's script per update
// (the browser's own style, layout and paint come after it). The page is the only user of
// animation frames here.
const instrument = `
  const stats = (window.__playheadBench = { samples: [], frameCallbacks: 0, animationFrames: 0, matched: 0, positions: new Set() });
  const wrap = (kind, run, readTime) => {
    const video = document.querySelector('video[aria-label="Movie playback"]');
    const t0 = performance.now();
    run();
    const spent = performance.now() - t0;
    if (!video || video.paused) return;
    stats.samples.push(spent);
    stats[kind] += 1;
    const playhead = document.querySelector('.timeline-track > .movie-playhead');
    const left = playhead ? parseFloat(playhead.style.left) : NaN;
    stats.positions.add(left);
    if (Math.abs(left - (readTime() / video.duration) * 100) < 1e-6) stats.matched += 1;
  };
  const proto = HTMLVideoElement.prototype;
  if (typeof proto.requestVideoFrameCallback === "function") {
    const request = proto.requestVideoFrameCallback;
    proto.requestVideoFrameCallback = function (callback) {
      return request.call(this, (now, frame) => wrap("frameCallbacks", () => callback(now, frame), () => frame.mediaTime));
    };
  }
  const requestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    requestFrame((now) => wrap("animationFrames", () => callback(now), () => document.querySelector("video").currentTime));
`;

const app = await launchApp({ openAnswer: source });
try {
  const { driver } = app;
  await pageReady(driver);
  await driver.executeScript(instrument);
  await driver.findElement(By.xpath("//button[normalize-space()='Open movie…']")).click();
  const ready =
    "const v = document.querySelector('video[aria-label=\"Movie playback\"]'); return !!v && v.readyState >= 2;";
  await waitFor(() => driver.executeScript(ready), 30000, "the movie");
  const startTime = await driver.executeScript(
    "const v = document.querySelector('video'); v.muted = true; v.play(); return v.currentTime;",
  );
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const result = await driver.executeScript(`
    const v = document.querySelector('video');
    v.pause();
    const s = window.__playheadBench;
    return { samples: s.samples, frameCallbacks: s.frameCallbacks, animationFrames: s.animationFrames,
             matched: s.matched, positions: s.positions.size, played: v.currentTime };
  `);
  const samples = [...result.samples].sort((a, b) => a - b);
  const over = result.samples.map((ms, i) => [i, ms]).filter(([, ms]) => ms > 4);
  const pick = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))] ?? NaN;
  const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
  const movieFrames = Math.round((result.played - startTime) * 24);
  console.log(
    `playhead: ${movieFrames} movie frames played; ${result.frameCallbacks} frame callbacks and ` +
      `${result.animationFrames} animation frames moved it to ${result.positions} distinct places, ` +
      `${result.matched} of ${samples.length} exactly on the video's time; script per update mean ${mean.toFixed(2)} ms, ` +
      `p95 ${pick(0.95).toFixed(2)} ms, max ${pick(1).toFixed(2)} ms (goal: at most 4 ms); ` +
      `above 4 ms: ${over.length ? over.map(([i, ms]) => `update ${i + 1} ${ms.toFixed(1)} ms`).join(", ") : "none"}`,
  );
} finally {
  await app.quit();
  stopAll();
}
