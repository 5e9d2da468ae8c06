// Help › Legal… in the real window: the terms and the notices embedded at build time.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { chooseMenuUntil, launchApp, pageReady, screenshot, stopAll, waitInPage } from "./harness.mjs";

after(stopAll);

describe("the Legal dialog", () => {
  test("opens from the Help menu and finds FAAD2 under “gpl”", async () => {
    const app = await launchApp();
    try {
      const { driver } = app;
      await pageReady(driver);
      const dialog = await chooseMenuUntil(
        driver,
        "qc-third-party-licenses",
        "return document.querySelector('dialog[open]')",
        10000,
        "the open dialog",
      );
      assert.equal(await dialog.findElement(By.css("h2")).getText(), "Legal");
      const search = await waitInPage(
        driver,
        "return document.querySelector('input[type=search]')",
        10000,
        "the search field",
      );
      assert.match(await search.getAttribute("placeholder"), /^Search \d+ packages by name or license$/);
      await search.sendKeys("gpl");
      const listing = "return [...document.querySelectorAll('dialog .legal-package-title')].map((e) => e.textContent)";
      const listed = () => driver.executeScript(listing);
      await waitInPage(
        driver,
        `return (function () { ${listing} })().includes("libfaad2")`,
        10000,
        "FAAD2 among the GPL packages",
      );
      assert.ok(!(await listed()).includes("react-dom"), "MIT packages are not listed for “gpl”");
      const heading = await dialog.findElement(By.xpath(".//*[starts-with(normalize-space(), 'In the app (')]"));
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'start' })", heading);
      await screenshot(driver, "legal-dialog-gpl");
      assert.deepEqual(await driver.executeScript("return window.__qcConsoleErrors"), []);
    } finally {
      await app.quit();
    }
  });
});
