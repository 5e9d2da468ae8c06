// Page timings in the real window: rendering a report of 5,000 findings, and the page's work
// per scan progress message during a 1080p scan. Prints one line per measure.
import { launchApp, movie, pageReady, stopAll, waitFor } from "../harness.mjs";
import { click, plantedMovie, waitIdle } from "../page.mjs";

// The page's own work: from the scan reply until the report and its first rows are laid out (a
// layout read right after the commit forces style and layout), and from each progress push
// during the scan until the commit that shows it (script), then with its layout. Paint is left
// out: under Xvfb it is software and paced by the window system, the same for every page.
const probe = `
  window.__qcBench = { report: null, batches: [] };
  const bench = window.__qcBench;
  let scanning = false;
  let pushedAt = null;
  let pushes = 0;
  let replyAt = null;
  new MutationObserver(() => {
    if (replyAt !== null && document.querySelector(".finding-row")) {
      document.body.offsetHeight;
      bench.report = { ms: performance.now() - replyAt, rows: document.querySelectorAll(".finding-row").length };
      replyAt = null;
    }
    if (pushedAt !== null && scanning) {
      const script = performance.now() - pushedAt;
      document.body.offsetHeight;
      bench.batches.push({ script, ms: performance.now() - pushedAt, messages: pushes });
      pushedAt = null;
      pushes = 0;
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  const handler = window.webkit.messageHandlers.qc;
  // WebKit makes this object anew once nothing holds it, and the wrapper below would go with it.
  window.__qcHandler = handler;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    if (message.command === "scan_movie") scanning = true;
    return post(message).then((reply) => {
      if (message.command === "scan_movie") {
        scanning = false;
        const scan = JSON.parse(reply);
        if (scan) (replyAt = performance.now()), (bench.findings = scan.report.findings.length);
      }
      return reply;
    });
  };
  const push = window.__qcShell.push;
  window.__qcShell.push = (message) => {
    if (message.kind === "channel" && scanning) {
      if (pushedAt === null) pushedAt = performance.now();
      pushes += 1;
    }
    push(message);
  };
`;

async function scanOnce(path) {
  const app = await launchApp({ openAnswer: path });
  try {
    const { driver } = app;
    await pageReady(driver);
    await driver.executeScript(probe);
    await click(driver, "Open movie…");
    await click(driver, "Scan movie", 60000);
    await waitIdle(driver, 600000);
    await waitFor(() => driver.executeScript("return window.__qcBench.report !== null"), 60000, "the report");
    return await driver.executeScript("return window.__qcBench");
  } finally {
    await app.quit();
  }
}

// Every fourth frame black: 5,000 separate black pictures and no glitches between them.
// prettier-ignore
const many = movie("bench-5000-black.mp4", [
  "-f", "lavfi", "-i", "color=c=gray:size=160x90:rate=200:duration=100",
  "-vf", "drawbox=c=black:t=fill:enable='eq(mod(n,4),0)'",
  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
]);

try {
  const big = await scanOnce(many);
  console.log(
    `page: report of ${big.findings} findings laid out ${big.report.ms.toFixed(1)} ms after the scan reply ` +
      `(${big.report.rows} rows at first; goal < 200 ms)`,
  );
  const scan = await scanOnce(plantedMovie());
  const messages = scan.batches.reduce((sum, b) => sum + b.messages, 0);
  const per = (key) => scan.batches.reduce((sum, b) => sum + b[key], 0) / messages;
  const each = scan.batches.map((b) => b.script / b.messages).sort((a, b) => a - b);
  const median = each[Math.floor(each.length / 2)];
  console.log(
    `page: ${per("script").toFixed(2)} ms of script per 1080p scan progress message (goal < 2 ms), ` +
      `median ${median.toFixed(2)} ms, worst ${each.at(-1).toFixed(2)} ms; ${per("ms").toFixed(2)} ms with style and ` +
      `layout; ${messages} messages (timer steps of 1 ms)`,
  );
} finally {
  stopAll();
}
