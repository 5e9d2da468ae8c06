// End-to-end harness: the real application under Xvfb, driven through WebKitWebDriver.
// One Xvfb per test process; each launch gets its own WebKitWebDriver, data folder and log.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = resolve(process.env.MORAVEL_QC_BUILD ?? join(here, "..", "..", "build"));
export const appBinary = join(buildDir, "bin", "moravel_qc");
const fixtureDir = join(buildDir, "e2e-fixtures");
const screenshotDir = join(buildDir, "screenshots");

let xvfb;
const children = new Set();

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on("error", reject);
  });
}

// Polls a condition outside the page (a process, a file, a log). Never give it a check that asks
// the page: each such call runs on the page's main thread and can starve it; use waitInPage.
async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Starts Xvfb once for this process and points DISPLAY at it.
export async function startDisplay() {
  if (xvfb) return;
  xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  children.add(xvfb);
  const display = await new Promise((resolveDisplay, reject) => {
    let text = "";
    xvfb.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolveDisplay(text.trim());
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  process.env.DISPLAY = `:${display}`;
}

export function stopAll() {
  for (const child of children) child.kill("SIGKILL");
  children.clear();
  xvfb = undefined;
}

// A fresh folder for the web view's storage; pass it to launches that share local storage.
export function freshDataHome() {
  return mkdtempSync(join(tmpdir(), "moravel-qc-e2e-"));
}

// Launches the application with --automation and the given answers:
// { openAnswer, saveAnswer, dataHome, binary, env, args }. Gives { driver, logPath, log(), quit() }.
export async function launchApp({
  openAnswer = "",
  saveAnswer = "",
  dataHome = freshDataHome(),
  binary = appBinary,
  env: extraEnv = {},
  args = [],
} = {}) {
  if (!existsSync(binary)) throw new Error(`build the application first: ${binary}`);
  await startDisplay();
  const logPath = join(dataHome, "automation.log");
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(dataHome, "data"),
    XDG_CACHE_HOME: join(dataHome, "cache"),
    MORAVEL_QC_OPEN_ANSWER: openAnswer,
    MORAVEL_QC_SAVE_ANSWER: saveAnswer,
    MORAVEL_QC_AUTOMATION_LOG: logPath,
    // Root in a container cannot make the web process sandbox; tests do not need it.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
    ...extraEnv,
  };
  let started;
  for (let attempt = 1; ; attempt++) {
    started = await startSession(binary, args, env);
    if (started.driver) break;
    // WebKitWebDriver now and then never answers the new session although the application has
    // started and painted its page: start afresh, with the first run's log emptied, and say so.
    if (attempt === sessionAttempts) throw new Error(`${started.failure}\n${started.driverErrors()}`);
    console.warn(`launch ${attempt}: ${started.failure}; starting the application again`);
    writeFileSync(logPath, "");
  }
  const { driver, driverProcess } = started;
  return {
    driver,
    logPath,
    dataHome,
    // The application's process id (WebKitWebDriver's child).
    appPid() {
      return childrenOf(driverProcess.pid)[0];
    },
    log() {
      if (!existsSync(logPath)) return [];
      return readFileSync(logPath, "utf8")
        .trim()
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    },
    async quit() {
      try {
        await driver.quit();
      } catch {
        // The window may already be gone.
      }
      driverProcess.kill("SIGTERM");
      children.delete(driverProcess);
    },
  };
}

const sessionAttempts = 3;
// A new session takes a few seconds even on a loaded machine.
const sessionTimeoutMs = 45000;

// Every process with its parent's id, from /proc.
export function processes() {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      found.push({ pid: Number(name), ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) });
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// Processes whose command line names the movie: only the playback copy's FFmpeg reads it.
export function ffmpegReading(path) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      if (args[0].endsWith("ffmpeg") && args.some((arg) => arg.includes(path))) found.push(pid);
    } catch {
      // The process ended meanwhile.
    }
  }
  return found;
}

// The children of a process, by their parent id.
export function childrenOf(pid) {
  return processes()
    .filter((p) => p.ppid === pid)
    .map((p) => p.pid);
}

// Starts WebKitWebDriver and, through it, the application: { driver, driverProcess } or,
// when the session does not come, { failure } with both processes ended.
async function startSession(binary, args, env) {
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let driverErrors = "";
  driverProcess.stderr.on("data", (chunk) => (driverErrors += chunk));
  children.add(driverProcess);
  const server = `http://127.0.0.1:${port}`;
  await waitFor(
    () =>
      fetch(`${server}/status`).then(
        (r) => r.ok,
        () => false,
      ),
    10000,
    "WebKitWebDriver",
  );
  const end = () => {
    for (const pid of childrenOf(driverProcess.pid)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Gone meanwhile.
      }
    }
    driverProcess.kill("SIGKILL");
    children.delete(driverProcess);
  };
  // No browser name: WebKitWebDriver takes the application from the binary it is given.
  const capabilities = new Capabilities({ "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } });
  let timer;
  const timedOut = new Promise((resolve) => {
    timer = setTimeout(() => resolve("timedOut"), sessionTimeoutMs);
  });
  // The driver comes back at once; its session is what WebKitWebDriver answers.
  const driver = WebDriver.createSession(new Executor(new HttpClient(server)), capabilities);
  const session = driver.getSession();
  let outcome;
  try {
    outcome = await Promise.race([session, timedOut]);
  } catch (error) {
    end();
    throw new Error(`the application did not start under automation: ${error}\n${driverErrors}`);
  } finally {
    clearTimeout(timer);
  }
  if (outcome === "timedOut") {
    session.catch(() => {});
    end();
    return {
      failure: `WebKitWebDriver gave no session within ${sessionTimeoutMs} ms`,
      driverErrors: () => driverErrors,
    };
  }
  return { driver, driverProcess };
}

// Events that change what a <video> reports without touching the DOM; give them to
// waitInPage when a check reads a media element.
export const mediaEvents = [
  "loadedmetadata",
  "loadeddata",
  "canplay",
  "play",
  "playing",
  "pause",
  "seeking",
  "seeked",
  "timeupdate",
  "ended",
  "error",
  "emptied",
];

// What the page's script time-out is set to, per driver, so long waits raise it only once.
const scriptTimeouts = new WeakMap();
const defaultScriptTimeoutMs = 30000;

// Waits inside the page, never by asking it again and again from here: `check` runs in the page at
// once, after every DOM change and on every one of `events` (caught on the window, so media events
// that do not bubble count too) until it gives a truthy value, which is returned (elements come
// back as WebElements). An element's load event never reaches the window (the DOM leaves the
// window out of a load's path), so events are caught on the document as well. `check` is a
// function body (as for executeScript: `return …`, with `arguments` the given `args`) or a
// self-contained function of `args`. One time-out, kept in the page; the error says what was
// awaited and the check's last exception, if it threw.
export async function waitInPage(driver, check, timeoutMs, what, { args = [], events = [] } = {}) {
  const body = typeof check === "function" ? `return (${check}).apply(null, arguments);` : check;
  const needed = timeoutMs + 5000;
  const current = scriptTimeouts.get(driver) ?? defaultScriptTimeoutMs;
  if (needed > current) {
    await driver.manage().setTimeouts({ script: needed });
    scriptTimeouts.set(driver, needed);
  }
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [events, timeoutMs] = arguments;
     // Elements come through only as arguments of their own, not inside an array.
     const args = Array.prototype.slice.call(arguments, 2, -1);
     const check = function () { ${body}
};
     let finished = false;
     let lastError = null;
     const observer = new MutationObserver(() => run());
     const finish = (outcome) => {
       finished = true;
       observer.disconnect();
       for (const type of events) {
         window.removeEventListener(type, run, true);
         document.removeEventListener(type, run, true);
       }
       clearTimeout(timer);
       done(outcome);
     };
     function run() {
       if (finished) return;
       try {
         const value = check.apply(null, args);
         if (value) finish({ value });
       } catch (error) {
         lastError = String(error);
       }
     }
     const timer = setTimeout(() => finish({ timedOut: true, lastError }), timeoutMs);
     observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
     for (const type of events) {
       window.addEventListener(type, run, true);
       document.addEventListener(type, run, true);
     }
     run();`,
    events,
    timeoutMs,
    ...args,
  );
  if (result.timedOut) {
    throw new Error(
      `timed out waiting for ${what}${result.lastError ? ` (last check threw: ${result.lastError})` : ""}`,
    );
  }
  return result.value;
}

// The playback copies the host has left in `folder` (the TMPDIR a case gave the application).
export function playbackCopiesIn(folder) {
  return readdirSync(folder).filter((name) => name.startsWith("moravel-qc-playback-"));
}

// Resolves once a playback copy's preparation has reported its first progress.
export function preparationProgressed(driver, timeoutMs, what) {
  return waitInPage(
    driver,
    "return document.querySelector('progress[aria-label=\"Playback preparation progress\"]')?.hasAttribute('value') ?? false",
    timeoutMs,
    what,
  );
}

// Waits until the page has rendered its header. Right after a launch the page may still be
// loading, and a script started in the document before it is lost: such a failure is retried.
export async function pageReady(driver, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const left = Math.max(end - Date.now(), 1);
    try {
      return await waitInPage(driver, "return !!document.querySelector('h1')", left, "the page's first render");
    } catch (error) {
      if (/^timed out waiting/.test(error.message) || Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// A movie made once by ffmpeg and kept in the build folder: name, then ffmpeg's arguments
// between its inputs and the output file.
export function movie(name, args) {
  mkdirSync(fixtureDir, { recursive: true });
  const path = join(fixtureDir, name);
  if (!existsSync(path)) {
    // Test files run in parallel and may make the same movie at once: each writes its own partial.
    const partial = `${path}.partial-${process.pid}${name.slice(name.lastIndexOf("."))}`;
    execFileSync("ffmpeg", ["-v", "error", "-y", ...args, partial], { stdio: ["ignore", "ignore", "inherit"] });
    execFileSync("mv", [partial, path]);
  }
  return path;
}

// The usual test movie: 4 s of H.264 picture with AAC sound, 320 × 240.
export function h264Movie() {
  // prettier-ignore
  return movie("e2e-h264-aac.mp4", [
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest",
  ]);
}

export async function screenshot(driver, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  // WebKit takes the shot at the next presented frame, and an idle page without composited
  // layers presents none: a 1-pixel change keeps frames coming while the shot is taken.
  await driver.executeScript(`
    const dot = document.createElement("div");
    dot.style = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01";
    document.body.appendChild(dot);
    let n = 0;
    const id = setInterval(() => {
      dot.style.opacity = n++ % 2 ? "0.01" : "0.02";
      if (n > 120) { clearInterval(id); dot.remove(); }
    }, 16);`);
  writeFileSync(path, Buffer.from(await driver.takeScreenshot(), "base64"));
  return path;
}

export { waitFor };
process.on("exit", stopAll);

// Sends one message through the page's bridge, as shell.ts does: { ok } (the reply's JSON text
// parsed) or { error }.
export function bridge(driver, message) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.qc.postMessage(arguments[0]).then(
       (ok) => done({ ok: JSON.parse(ok) }),
       (e) => done({ error: e instanceof Error ? e.message : String(e) }));`,
    message,
  );
}

// Chooses a Help menu item (through the automation bridge) until the page shows its effect:
// right after start-up the page may not have subscribed to the menu's event yet, and an event
// sent before that reaches no one, as for a user who is quicker than the page. `check` and
// `options` are as for waitInPage; each choice waits up to `everyMs` for the effect.
export async function chooseMenuUntil(driver, id, check, timeoutMs, what, options = {}, everyMs = 2000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const sent = await bridge(driver, { kind: "automationMenu", id });
    if (sent.error) throw new Error(`the menu item ${id} failed: ${sent.error}`);
    const left = end - Date.now();
    try {
      return await waitInPage(driver, check, Math.max(Math.min(everyMs, left), 1), what, options);
    } catch (error) {
      if (!/^timed out waiting/.test(error.message) || Date.now() >= end) throw error;
    }
  }
}

// Records every reply the page's own calls get (window.__qcReplies) and every push
// (window.__qcPushes), without changing what the page sees. Each record fires the window event
// named by `recordedEvent`, for waitInPage.
export const recordedEvent = "qc-e2e-recorded";
export async function recordBridge(driver) {
  await driver.executeScript(`
    window.__qcReplies = [];
    window.__qcPushes = [];
    const recorded = () => window.dispatchEvent(new Event(${JSON.stringify(recordedEvent)}));
    const handler = window.webkit.messageHandlers.qc;
    // WebKit makes this object anew once nothing holds it, and the wrapper below would go with it.
    window.__qcHandler = handler;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = async (message) => {
      try {
        const ok = await post(message);
        window.__qcReplies.push({ message, ok: JSON.parse(ok), pushesAtReply: window.__qcPushes.length });
        recorded();
        return ok;
      } catch (error) {
        window.__qcReplies.push({ message, error: String(error) });
        recorded();
        throw error;
      }
    };
    const shell = window.__qcShell;
    const push = shell.push;
    shell.push = (message) => { window.__qcPushes.push(message); push(message); recorded(); };
  `);
}
