import { after, test } from "node:test";
import assert from "node:assert/strict";
import { Key } from "selenium-webdriver";
import { launchApp, movie, pageReady, screenshot, stopAll } from "./harness.mjs";

after(stopAll);

// Every fourth frame black: 750 separate black pictures in 30 s of a tiny picture.
function manyFindingsMovie() {
  // prettier-ignore
  return movie("e2e-750-black.mp4", [
    "-f", "lavfi", "-i", "color=c=gray:size=160x90:rate=100:duration=30",
    "-vf", "drawbox=c=black:t=fill:enable='eq(mod(n,4),0)'",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
  ]);
}

const rowsOf = `document.querySelectorAll('ol[aria-label="Video findings"] .finding-row')`;

test("a report of hundreds of findings arrives whole, and its rows out of view stay reachable", async () => {
  const app = await launchApp({ openAnswer: manyFindingsMovie() });
  try {
    const { driver } = app;
    await pageReady(driver);
    await driver.manage().setTimeouts({ script: 120000 });
    // Waits inside the page: the rows when the first of them appear, and the group's count.
    const arrived = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      // True once clicked: the scan starts once, even when the page is idle again by the time
      // the report's rows are first seen.
      const click = (label) => {
        const button = [...document.querySelectorAll("button")].find((b) => b.textContent === label && !b.disabled);
        button?.click();
        return button !== undefined;
      };
      const timer = setTimeout(() => done(null), 110000);
      let scanning = false;
      const observer = new MutationObserver(() => {
        if (!scanning && click("Scan movie")) scanning = true;
        const rows = ${rowsOf}.length;
        if (rows === 0) return;
        observer.disconnect();
        clearTimeout(timer);
        done({ rows, count: document.querySelector(".finding-group-count").textContent });
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      click("Open movie…");
    `);
    assert.ok(arrived, "the report did not arrive");
    assert.equal(arrived.count, "750");
    assert.equal(arrived.rows, 750, "every row is there with the first");

    // A row far down the list is laid out only when it scrolls into view, yet it is in the
    // accessibility tree and the keyboard reaches it.
    const far = await driver.executeScript(`
      const row = ${rowsOf}[600];
      return !row.querySelector("time").checkVisibility({ contentVisibilityAuto: true });
    `);
    assert.equal(far, true, "a row out of view costs no layout");
    const rows = await driver.findElements({ css: 'ol[aria-label="Video findings"] .finding-row' });
    assert.equal(await rows[600].getAriaRole(), "button");
    // In runs of rows, the rows stay items of the list.
    const items = await driver.findElements({ css: 'ol[aria-label="Video findings"] .finding-item' });
    assert.equal(await items[600].getAriaRole(), "listitem");
    assert.equal(await rows[600].getAccessibleName(), "Black picture 00:00:24.000 1 frame");

    await driver.executeScript(`${rowsOf}[748].focus();`);
    await driver.switchTo().activeElement().sendKeys(Key.TAB);
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    const chosen = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const last = ${rowsOf}[749];
      const read = () => last.getAttribute("aria-pressed") === "true" && document.activeElement === last &&
        document.querySelector(".selected-finding [role=status]")?.textContent;
      if (read()) return done(read());
      const observer = new MutationObserver(() => {
        if (!read()) return;
        observer.disconnect();
        clearTimeout(timer);
        done(read());
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      const timer = setTimeout(() => done(null), 10000);
    `);
    assert.match(chosen ?? "", /^Black picture · 00:00:29\.960 – 00:00:29\.970 · Frame 2,?997$/);
    await screenshot(driver, "large-report-last-row-chosen");
    // Scrolled in, the last rows stand apart, each with its own height.
    const gaps = await driver.executeScript(`
      const boxes = [...${rowsOf}].slice(-3).map((row) => row.getBoundingClientRect());
      return boxes.slice(1).map((box, i) => box.top - boxes[i].bottom);
    `);
    assert.deepEqual(gaps, [4, 4], "rows in view overlap");
  } finally {
    await app.quit();
  }
});
