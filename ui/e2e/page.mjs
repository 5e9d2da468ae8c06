// Page helpers for the page-flow end-to-end cases: find by visible text and role, as a user would.
import { By } from "selenium-webdriver";
import { movie, recordedEvent, waitInPage } from "./harness.mjs";

const literal = (text) => (text.includes('"') ? `concat("${text.split('"').join(`", '"', "`)}")` : `"${text}"`);

export function button(driver, name) {
  return driver.findElement(By.xpath(`//button[normalize-space(.)=${literal(name)}]`));
}

// The first node an XPath finds, or null: for checks inside the page.
const firstNode = (xpath) =>
  `return document.evaluate(${JSON.stringify(xpath)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;`;

export async function click(driver, name, timeoutMs = 15000) {
  const xpath = `//button[normalize-space(.)=${literal(name)} and not(@disabled) and not(@aria-disabled="true")]`;
  const element = await waitInPage(driver, firstNode(xpath), timeoutMs, `button “${name}”`);
  await element.click();
}

export async function waitText(driver, text, timeoutMs = 30000) {
  return waitInPage(driver, firstNode(`//*[normalize-space(text())=${literal(text)}]`), timeoutMs, `text “${text}”`);
}

export async function bodyText(driver) {
  return driver.findElement(By.css("body")).getText();
}

export async function waitIdle(driver, timeoutMs = 60000) {
  await waitInPage(
    driver,
    `const b = [...document.querySelectorAll("button")].find((e) => e.textContent === "Scan movie");
     return !!b && !b.disabled && b.getAttribute("aria-disabled") !== "true";`,
    timeoutMs,
    "the scan to end",
  );
}

// The page's calls of one command as recordBridge of the harness saw them: { message, ok | error }.
export async function recorded(driver, command) {
  const all = await driver.executeScript("return window.__qcReplies ?? []");
  return all.filter((entry) => entry.message.kind === "invoke" && entry.message.command === command);
}

// Waits inside the page for the first recorded call of one command and gives the calls so far.
export async function waitRecorded(driver, command, timeoutMs = 20000) {
  await waitInPage(
    driver,
    (command) => (window.__qcReplies ?? []).some((e) => e.message.kind === "invoke" && e.message.command === command),
    timeoutMs,
    `the page's ${command} call`,
    { args: [command], events: [recordedEvent] },
  );
  return recorded(driver, command);
}

// A ProRes movie with a black run at 1 s, one white frame at 3 s and half a second of
// silence at 4 s in its stereo sound; long enough at 1080p to watch progress and cancel.
export function plantedMovie() {
  // prettier-ignore
  return movie("e2e-planted-black-flash-dropout.mov", [
    "-f", "lavfi", "-i", "color=c=gray:size=1920x1080:rate=25:duration=12",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12",
    "-filter_complex",
    "[0:v]drawbox=c=black:t=fill:enable='between(t,1,1.5)',drawbox=c=white:t=fill:enable='eq(n,75)'[v];" +
      "[1:a]volume=0:enable='between(t,4,4.5)',aformat=channel_layouts=stereo[a]",
    "-map", "[v]", "-map", "[a]",
    "-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s16le",
  ]);
}

// Presses a group's finding row and waits until the group's selected finding is that row's:
// the box follows the pressed row a frame later.
export async function chooseRow(driver, group, rowIndex) {
  const rows = await driver.findElements(
    By.xpath(`//ol[@aria-label="${group}"]//button[contains(@class,"finding-row")]`),
  );
  await rows[rowIndex].click();
  await waitInPage(
    driver,
    (label, index) => {
      const list = document.querySelector(`ol[aria-label="${label}"]`);
      const row = list.querySelectorAll(".finding-row")[index];
      const status = list.parentElement.querySelector(":scope > .selected-finding [role=status]");
      return (
        row.getAttribute("aria-pressed") === "true" &&
        status?.textContent.includes(row.querySelector("time").textContent)
      );
    },
    10000,
    `${group} row ${rowIndex + 1} chosen`,
    { args: [group, rowIndex] },
  );
}
