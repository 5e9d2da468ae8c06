// Milliseconds from a click on "Preview frames" to three decoded stills painted in the real
// window, fastest of RUNS clicks. Prints one number. Used by tools/bench/bench-stills-window.sh.
import { By } from "selenium-webdriver";
import { launchApp, pageReady, waitFor } from "../harness.mjs";

const moviePath = process.argv[2];
const runs = Number(process.env.RUNS ?? 3);
const app = await launchApp({ openAnswer: moviePath });
try {
  const { driver } = app;
  await pageReady(driver);
  await driver.findElement(By.xpath("//button[normalize-space()='Open movie…']")).click();
  await waitFor(
    () => driver.executeScript("return !!document.querySelector('.frame-preview button')"),
    30000,
    "the Frame preview section",
  );
  let best = Infinity;
  for (let run = 0; run < runs; run += 1) {
    // Measured inside the page: the click, the task's end, the three images decoded, one frame painted.
    const ms = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const button = document.querySelector(".frame-preview button");
      const start = performance.now();
      let sawBusy = false;
      button.click();
      const poll = () => {
        if (button.disabled) sawBusy = true;
        const images = [...document.querySelectorAll(".stills img")];
        const ready = sawBusy && !button.disabled && images.length === 3 &&
          images.every((image) => image.complete && image.naturalWidth > 0);
        if (ready) requestAnimationFrame(() => done(performance.now() - start));
        else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    `);
    best = Math.min(best, ms);
  }
  console.log(best.toFixed(1));
} finally {
  await app.quit();
  process.exit(0);
}
