// Delivery checks in the real window: Festival ProRes with the EBU R 128 target, after a scan.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { launchApp, movie, pageReady, screenshot, stopAll, waitInPage } from "./harness.mjs";
import { click } from "./page.mjs";

function festivalMovie() {
  // prettier-ignore
  return movie("e2e-prores-hq-1080-stereo.mov", [
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24000/1001:duration=3",
    "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=3",
    "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le",
    "-c:a", "pcm_s24le", "-ac", "2",
  ]);
}

async function choose(driver, label, option) {
  const select = await driver.findElement(By.xpath(`//label[normalize-space(text())='${label}']/select`));
  await select.findElement(By.xpath(`./option[normalize-space()='${option}']`)).click();
  await waitInPage(
    driver,
    (select, option) => select.selectedOptions[0].textContent === option,
    5000,
    `${label} set to ${option}`,
    { args: [select, option], events: ["change", "input"] },
  );
}

const rowsInPage =
  "const table = document.querySelector('table.delivery-table');" +
  "return table ? [...table.tBodies[0].rows].map(r => [...r.cells].map(c => c.textContent)) : [];";

function resultRows(driver) {
  return driver.executeScript(rowsInPage);
}

let app;
after(async () => {
  await app?.quit();
  stopAll();
});

test("Festival ProRes with EBU R 128 shows the measured loudness row after a scan", async () => {
  app = await launchApp({ openAnswer: festivalMovie() });
  const { driver } = app;
  await pageReady(driver);
  await driver.findElement(By.xpath("//button[normalize-space()='Open movie…']")).click();
  await waitInPage(driver, "return !!document.querySelector('.delivery-checks')", 20000, "the delivery panel");

  await choose(driver, "Preset", "Festival ProRes");
  await choose(driver, "Loudness target", "EBU R 128");
  let rows = await resultRows(driver);
  assert.deepEqual(rows.slice(0, 2), [
    ["Picture codec", "ProRes 422 HQ", "ProRes 422 HQ or 4444", "Matches"],
    ["Frame rate", "23.976 fps", "23.976, 24 or 25 fps", "Matches"],
  ]);
  const loudnessBefore = rows.find((row) => row[0].startsWith("Integrated loudness"));
  assert.equal(loudnessBefore[1], "Scan movie to measure");

  await click(driver, "Scan movie");
  const loudness = await waitInPage(
    driver,
    `const rows = (function () { ${rowsInPage} })();
     const row = rows.find((r) => r[0].startsWith("Integrated loudness"));
     return row && row[1].endsWith(" LUFS") ? row : null;`,
    60000,
    "a measured loudness row",
  );
  assert.match(loudness[0], /^Integrated loudness · Track \d+$/);
  assert.match(loudness[1], /^-?\d+\.\d\d LUFS$/);
  assert.equal(loudness[2], "-23 LUFS ± 0.2 LU");
  assert.ok(["Matches", "Differs"].includes(loudness[3]), loudness.join(" | "));

  // The scan closes the panel; open it again for the picture.
  const open = await driver.executeScript("return document.querySelector('.delivery-checks details').open");
  if (!open) await driver.findElement(By.css(".delivery-checks summary")).click();
  await driver.executeScript("document.querySelector('.delivery-checks').scrollIntoView()");
  await screenshot(driver, "delivery-checks");
});
