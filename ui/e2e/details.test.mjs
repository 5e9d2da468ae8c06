// File details and frame previews in the real window: a ProRes 422 HQ movie with two PCM tracks.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { launchApp, movie, pageReady, screenshot, stopAll, waitInPage } from "./harness.mjs";
import { click } from "./page.mjs";

function proresTwoPcm() {
  // prettier-ignore
  return movie("e2e-prores-hq-two-pcm-peaks.mov", [
    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24000/1001:duration=3",
    "-f", "lavfi", "-i", "aevalsrc=0.5*cos(440*2*PI*t)|0.25*cos(660*2*PI*t):s=48000:d=3",
    "-f", "lavfi", "-i", "aevalsrc=0.75*cos(880*2*PI*t):s=48000:d=3",
    "-map", "0:v", "-map", "1:a", "-map", "2:a",
    "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le",
    "-c:a", "pcm_s24le",
  ]);
}

let app;
after(async () => {
  await app?.quit();
  stopAll();
});

test("Preview frames shows three stills and both tracks' peaks", async () => {
  app = await launchApp({ openAnswer: proresTwoPcm() });
  const { driver } = app;
  await pageReady(driver);
  await driver.findElement(By.xpath("//button[normalize-space()='Open movie…']")).click();
  await waitInPage(
    driver,
    "return document.body.innerText.includes('e2e-prores-hq-two-pcm-peaks.mov')",
    20000,
    "the opened movie's file details",
  );
  const details = await driver.executeScript(
    "return [...document.querySelectorAll('.file-details dt')].map(dt => dt.textContent + '=' + dt.nextElementSibling.textContent)",
  );
  assert.ok(details.includes("Codec ID=apch"), details.join(", "));
  assert.ok(details.includes("Resolution=1280 × 720"), details.join(", "));
  assert.ok(details.includes("Container=QuickTime (MOV)"), details.join(", "));
  assert.equal(await driver.executeScript("return document.querySelectorAll('.still').length"), 0);

  // Frame preview comes a painted frame after the file details.
  await click(driver, "Preview frames");
  await waitInPage(
    driver,
    "const images = [...document.querySelectorAll('.stills img')];" +
      "return images.length === 3 && images.every(i => i.src.startsWith('data:image/png') && i.complete && i.naturalWidth > 0);",
    30000,
    "three decoded stills",
    { events: ["load"] },
  );
  const text = await driver.executeScript("return document.querySelector('.frame-preview').innerText");
  assert.match(text, /3 of 3 previews ready/);
  const peaks = text.split("\n").filter((line) => line.startsWith("Audio sample at "));
  assert.equal(peaks.length, 2, text);
  // The frames measured around each middle span whole periods of the cosines: the peaks are the amplitudes.
  assert.match(peaks[0], /^Audio sample at \d\d:\d\d:\d\d\.\d{3} · Channel peaks 0\.5000 \/ 0\.2500$/);
  assert.match(peaks[1], /^Audio sample at \d\d:\d\d:\d\d\.\d{3} · Channel peaks 0\.7500$/);

  await driver.executeScript("document.querySelector('.frame-preview').scrollIntoView()");
  await screenshot(driver, "frame-preview");
});
