// A day's work in one window: sixteen movies dropped, scanned and played for 2 s each, one
// after the other in one run of the application. Prints the memory of the application
// process alone, of the web process and of all its processes together after every fourth movie,
// and the ratio of 16 to 4 (goal: at most 1.10 for each).
import { basename } from "node:path";
import { appBinary, launchApp, movie, pageReady, stopAll } from "../harness.mjs";
import { buttonReady, loadAverage, memoryKiB, processTree, untilInPage } from "./inPage.mjs";

const count = Number(process.env.BENCH_SESSION_MOVIES ?? 16);
const playMs = 2000;
// Memory is read once the web process has checked its own (every 15 s, then handing back what
// it can): read sooner, the figure depends on when the last check fell, not on what the
// session kept.
const settleMs = 16000;

// Four kinds, each opened four times: the built-in and the FFmpeg routes, picture and sound.
const kinds = [
  // prettier-ignore
  movie("session-prores-1080p-pcm.mov", [
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24:duration=8",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8",
    "-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s24le", "-ac", "2",
  ]),
  // prettier-ignore
  movie("session-h264-1080p-aac.mp4", [
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24:duration=8",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8",
    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
  ]),
  // prettier-ignore
  movie("session-hevc-1080p-aac.mp4", [
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24:duration=8",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8",
    "-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-pix_fmt", "yuv420p",
    "-x265-params", "log-level=none", "-c:a", "aac", "-shortest",
  ]),
  // Black flashes give findings, so the scan is followed by the movie's identification.
  // prettier-ignore
  movie("session-h264-small-black.mp4", [
    "-f", "lavfi", "-i", "color=c=gray:size=320x180:rate=25:duration=60",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60",
    "-vf", "drawbox=c=black:t=fill:enable='lt(mod(t,2),0.2)'",
    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
  ]),
];

// Proportional memory counts a library page once across the processes that share it; the
// anonymous part is what the processes made themselves, which other programs on a shared machine
// do not blur.
function memory(pid) {
  const tree = processTree(pid);
  const host = { pss: memoryKiB(pid, "Pss"), rss: memoryKiB(pid, "Rss") };
  const web = { pss: 0, anon: 0 };
  const all = { pss: 0, anon: 0 };
  for (const p of tree) {
    try {
      const pss = memoryKiB(p.pid, "Pss");
      const anon = memoryKiB(p.pid, "Pss_Anon");
      all.pss += pss;
      all.anon += anon;
      if (basename(p.exe) === "WebKitWebProcess") {
        web.pss += pss;
        web.anon += anon;
      }
    } catch {
      // Gone meanwhile.
    }
  }
  return { host, web, all, processes: tree.length };
}

const mib = (kib) => (kib / 1024).toFixed(0);

const app = await launchApp();
const samples = [];
try {
  const { driver } = app;
  await pageReady(driver);
  const pid = app.appPid();
  // The page takes drops once it has mounted; a drop pushed before that is lost.
  if (!(await untilInPage(driver, buttonReady("Open movie…"), "true", 30000)))
    throw new Error("the page did not mount");
  console.log(`long session: ${count} movies in one window (${basename(appBinary)}), load average ${loadAverage()}`);
  for (let i = 0; i < count; i++) {
    const path = kinds[i % kinds.length];
    const name = basename(path);
    // The page's own drop handling opens it, as when the user drops the file on the window.
    await driver.executeScript(
      "window.__qcShell.push({ kind: 'dragDrop', event: { type: 'drop', paths: [arguments[0]] } });",
      path,
    );
    const opened = await untilInPage(
      driver,
      `[...document.querySelectorAll(".file-details h2")].some((h) => h.textContent === ${JSON.stringify(name)}) && ` +
        buttonReady("Scan movie"),
      "true",
      60000,
    );
    if (!opened) throw new Error(`movie ${i + 1} (${name}) did not open`);
    // Every other scan takes the built-in route where the movie offers both.
    await driver.executeScript(
      `
      const select = document.querySelector("label.scan-method select");
      if (select) {
        const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
        set.call(select, arguments[0]);
        select.dispatchEvent(new Event("change", { bubbles: true }));
      }`,
      i % 2 === 0 ? "builtIn" : "automatic",
    );
    await driver.executeScript(
      `[...document.querySelectorAll("button")].find((b) => b.textContent === "Scan movie").click();`,
    );
    const scanned = await untilInPage(
      driver,
      `document.getElementById("timeline-heading")?.textContent === "Scan results" && ${buttonReady("Scan movie")}`,
      "true",
      300000,
    );
    if (!scanned) throw new Error(`movie ${i + 1} (${name}) did not finish its scan`);
    await driver.manage().setTimeouts({ script: playMs + 30000 });
    const played = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const video = document.querySelector('video[aria-label="Movie playback"]');
      if (!video) return done(-1);
      video.muted = true;
      const from = video.currentTime;
      video.play().then(
        () => setTimeout(() => { video.pause(); done(video.currentTime - from); }, ${playMs}),
        () => done(-1));
    `);
    if (!(played > 0)) console.log(`  movie ${i + 1} (${name}) did not play`);
    if ((i + 1) % 4 === 0) {
      await new Promise((r) => setTimeout(r, settleMs));
      const m = memory(pid);
      samples.push({ movies: i + 1, ...m });
      console.log(
        `  after ${String(i + 1).padStart(2)} movies: application ${mib(m.host.pss)} MiB proportional ` +
          `(${mib(m.host.rss)} MiB resident); web process ${mib(m.web.pss)} MiB proportional ` +
          `(${mib(m.web.anon)} MiB anonymous); all ${m.processes} processes ${mib(m.all.pss)} MiB proportional ` +
          `(${mib(m.all.anon)} MiB anonymous); load ${loadAverage()}`,
      );
    }
  }
  const four = samples.find((s) => s.movies === 4);
  const last = samples.at(-1);
  if (four && last && last !== four) {
    const ratio = (a, b) => (a / b).toFixed(2);
    const verdict = (r) => (Number(r) <= 1.1 ? "within 1.10" : "OVER 1.10");
    // Resident for the application alone: its proportional share moves with what the web
    // processes happen to share with it at the moment of reading.
    const host = ratio(last.host.rss, four.host.rss);
    const web = ratio(last.web.pss, four.web.pss);
    const all = ratio(last.all.pss, four.all.pss);
    console.log(
      `long session: ${last.movies} movies against 4: application ${host}× resident (${verdict(host)}), ` +
        `web process ${web}× proportional (${verdict(web)}; anonymous ${ratio(last.web.anon, four.web.anon)}×), ` +
        `all processes ${all}× proportional (${verdict(all)}; anonymous ${ratio(last.all.anon, four.all.anon)}×); ` +
        `load average ${loadAverage()} (machine shared)`,
    );
  }
} finally {
  await app.quit();
  stopAll();
}
