// Window benchmark: start to first render, idle memory over the application's processes, and
// the loopback media server's 4 MiB range throughput against pread of the same file.
// Run: node e2e/bench-window.mjs (MORAVEL_QC_BUILD names the build folder).
import { spawn } from "node:child_process";
import { Agent, request } from "node:http";
import {
  closeSync,
  existsSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  readlinkSync,
  rmSync,
  statSync,
} from "node:fs";
import { join } from "node:path";
import {
  appBinary,
  bridge,
  freshDataHome,
  launchApp,
  movie,
  pageReady,
  startDisplay,
  stopAll,
  waitFor,
} from "./harness.mjs";

function processes() {
  const all = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      all.push({
        pid: Number(name),
        ppid: Number(fields[1]),
        start: Number(fields[19]),
        exe: readlinkSync(`/proc/${name}/exe`),
      });
    } catch {
      // Gone, or not ours to read.
    }
  }
  return all;
}

// The application process and every process below it.
function appTree(pid) {
  const all = processes();
  const tree = [all.find((p) => p.pid === pid)];
  for (let i = 0; i < tree.length; i++) tree.push(...all.filter((p) => p.ppid === tree[i].pid));
  return tree;
}

function memoryKiB(pid, field) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(text)[1]);
}

// Proportional KiB of the mappings whose file name matches `pattern`.
function mappedPssKiB(pid, pattern) {
  let kib = 0;
  let counted = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) counted = pattern.test(mapping[1]);
    else if (counted && line.startsWith("Pss:")) kib += Number(line.split(/\s+/)[1]);
  }
  return kib;
}

// The application alone (no WebDriver): from spawning it to the second frame after its page
// loaded, which it logs under --automation.
async function startup(dataHome) {
  const logPath = join(dataHome, "automation.log");
  rmSync(logPath, { force: true });
  const started = Date.now();
  const child = spawn(appBinary, ["--automation"], {
    stdio: "ignore",
    env: {
      ...process.env,
      XDG_DATA_HOME: join(dataHome, "data"),
      XDG_CACHE_HOME: join(dataHome, "cache"),
      MORAVEL_QC_AUTOMATION_LOG: logPath,
    },
  });
  const painted = await waitFor(
    () => {
      if (!existsSync(logPath)) return false;
      const line = readFileSync(logPath, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
        .find((l) => l.kind === "painted");
      return line && Number(line.epochMs);
    },
    20000,
    "the first painted frame",
  );
  return { ms: painted - started, child };
}

await startDisplay();
const dataHome = freshDataHome();
const runs = [];
let child;
for (let i = 0; i < 6; i++) {
  const run = await startup(dataHome);
  runs.push(run.ms);
  if (i < 5) {
    run.child.kill("SIGTERM");
    await new Promise((r) => run.child.once("exit", r));
  } else {
    child = run.child;
  }
}
// The first run warms the caches.
const warm = runs.slice(1).sort((a, b) => a - b);
console.log(
  `start to first render: ${warm[Math.floor(warm.length / 2)].toFixed(0)} ms warm (median of ${warm.length}; ` +
    `cold ${runs[0].toFixed(0)} ms; goal < 500 ms)`,
);

await new Promise((r) => setTimeout(r, 3000));
const tree = appTree(child.pid);
const pss = tree.reduce((sum, p) => sum + memoryKiB(p.pid, "Pss"), 0);
const rss = tree.reduce((sum, p) => sum + memoryKiB(p.pid, "Rss"), 0);
console.log(
  `idle memory over ${tree.length} processes: ${(pss / 1024).toFixed(0)} MiB proportional ` +
    `(${(rss / 1024).toFixed(0)} MiB resident, shared pages counted in each; goal < 200 MiB)`,
);
// WebKitGTK starts EGL in the application and its web process; under Xvfb that loads Mesa's
// software driver, and with it LLVM: a share no setting of ours removes.
const gl = tree.reduce((sum, p) => sum + mappedPssKiB(p.pid, /libLLVM|_dri\.so/), 0);
console.log(`  of which Mesa's GL driver and LLVM, mapped by WebKitGTK's EGL start: ${(gl / 1024).toFixed(0)} MiB`);
child.kill("SIGTERM");

// Media throughput.
// prettier-ignore
const path = movie("bench-large-1080.mp4", [
  "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
]);
const size = statSync(path).size;
const app = await launchApp({ openAnswer: path });
try {
  await pageReady(app.driver);
  const opened = await bridge(app.driver, { kind: "invoke", command: "open_movie", args: {} });
  const url = await bridge(app.driver, { kind: "mediaUrl", key: opened.ok.playbackKey });
  if (!url.ok) {
    console.log(`media server throughput: not measured (${url.error})`);
  } else {
    const part = 4 * 1024 * 1024;
    // One kept-alive connection, as the player uses; the body is counted, not kept.
    const agent = new Agent({ keepAlive: true, maxSockets: 1 });
    const get = (offset, end) =>
      new Promise((resolve, reject) => {
        const req = request(url.ok, { agent, headers: { Range: `bytes=${offset}-${end}` } }, (res) => {
          let length = 0;
          res.on("data", (chunk) => (length += chunk.length));
          res.on("end", () =>
            res.statusCode === 206 && length === end - offset + 1
              ? resolve()
              : reject(new Error(`bad reply ${res.statusCode}, ${length} bytes`)),
          );
        });
        req.on("error", reject);
        req.end();
      });
    const overHttp = async () => {
      const start = performance.now();
      for (let offset = 0; offset < size; offset += part) await get(offset, Math.min(offset + part, size) - 1);
      return performance.now() - start;
    };
    const overPread = () => {
      const start = performance.now();
      const fd = openSync(path, "r");
      const buffer = Buffer.allocUnsafe(part);
      for (let offset = 0; offset < size; offset += part)
        readSync(fd, buffer, 0, Math.min(part, size - offset), offset);
      closeSync(fd);
      return performance.now() - start;
    };
    let http = Infinity;
    let pread = Infinity;
    for (let i = 0; i < 3; i++) {
      http = Math.min(http, await overHttp());
      pread = Math.min(pread, overPread());
    }
    const mib = size / (1024 * 1024);
    console.log(
      `media server, 4 MiB ranges over ${mib.toFixed(0)} MiB: ${(mib / (http / 1000)).toFixed(0)} MiB/s; ` +
        `pread ${(mib / (pread / 1000)).toFixed(0)} MiB/s; ratio ${(pread / http).toFixed(2)} (goal ≥ 0.8; Node's HTTP client bounds this one, ` +
        "bench-media-server times the server with a plain socket client)",
    );
  }
} finally {
  await app.quit();
  stopAll();
}
