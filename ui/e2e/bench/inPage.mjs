// Bench helpers that wait and time inside the page: polling the page from WebDriver while it
// works would slow it down and blur what is measured.
import { readFileSync, readlinkSync } from "node:fs";
import { processes } from "../harness.mjs";

export function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

// Resolves with `value` (a page expression) once `condition` (a page expression) holds, checked
// at the start and on every change of the page; null after timeoutMs.
export async function untilInPage(driver, condition, value = "true", timeoutMs = 120000) {
  await driver.manage().setTimeouts({ script: timeoutMs + 5000 });
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const check = () => { try { return (${condition}); } catch { return false; } };
    if (check()) return done(${value});
    const observer = new MutationObserver(() => {
      if (!check()) return;
      observer.disconnect();
      clearTimeout(timer);
      done(${value});
    });
    const timer = setTimeout(() => { observer.disconnect(); done(null); }, ${timeoutMs});
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  `);
}

// A page expression: the labelled button is there and usable.
export const buttonReady = (label) =>
  `[...document.querySelectorAll("button")].some((b) => b.textContent === ${JSON.stringify(label)} && ` +
  `!b.disabled && b.getAttribute("aria-disabled") !== "true")`;

// The process tree under pid, each { pid, ppid, exe }; processes whose program cannot be read
// (gone, or not ours) are left out.
export function processTree(pid) {
  const all = processes();
  const tree = all.filter((p) => p.pid === pid);
  for (let i = 0; i < tree.length; i++) tree.push(...all.filter((p) => p.ppid === tree[i].pid));
  return tree.flatMap((p) => {
    try {
      return [{ ...p, exe: readlinkSync(`/proc/${p.pid}/exe`) }];
    } catch {
      return [];
    }
  });
}

// KiB of a smaps_rollup field ("Pss", "Rss") of one process.
export function memoryKiB(pid, field) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(text)[1]);
}

const ticks = 100; // USER_HZ on Linux
// CPU seconds of one process, user and system, with the children it has waited for.
export function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return fields.slice(11, 15).reduce((sum, n) => sum + Number(n), 0) / ticks;
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};
