// A real drag from another window onto the application: X pointer, XDND, GTK, the bridge, the page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { basename } from "node:path";
import {
  launchApp,
  movie,
  pageReady,
  recordBridge,
  recordedEvent,
  screenshot,
  stopAll,
  waitFor,
  waitInPage,
} from "./harness.mjs";
import { glide, pause, startDragSource, wiggleWhile, windowRect, xdotool } from "./drag.mjs";
import { recorded, waitRecorded } from "./page.mjs";

after(stopAll);

// Spaces, accents and the URI's own special characters: the path must come back byte for byte.
const droppedName = "Café déjà vu #2 50%.mp4";

async function dragEvents(driver) {
  const pushes = await driver.executeScript("return window.__qcPushes");
  return pushes.filter((push) => push.kind === "dragDrop").map((push) => push.event);
}

// Waits inside the page until the page has heard a drag event of this type.
const heard = (driver, type, timeoutMs) =>
  waitInPage(
    driver,
    (type) => window.__qcPushes.some((push) => push.kind === "dragDrop" && push.event.type === type),
    timeoutMs,
    `a drag “${type}”`,
    { args: [type], events: [recordedEvent] },
  );

// Presses on the drag source and glides onto `over` until the page hears the drag enter; gives
// the attempt that got there. XDND under Xvfb can miss the first motions, so the whole drag is
// tried once more at most. The button stays down: the caller drops or leaves.
async function dragOnto(driver, source, over) {
  const failures = [];
  for (let attempt = 1; attempt <= 2; attempt++) {
    await driver.executeScript("window.__qcPushes.length = 0");
    const from = source.mark();
    xdotool("mousemove", source.center.x, source.center.y);
    await pause(100);
    xdotool("mousedown", 1);
    // Past GTK's drag threshold, a few pixels at a time.
    let at = source.center;
    for (let i = 1; i <= 8; i++) {
      at = { x: source.center.x - 3 * i, y: source.center.y };
      xdotool("mousemove", at.x, at.y);
      await pause(30);
    }
    const began = await source.waitLine("begin", 3000, from);
    if (began) {
      await glide(at, over);
      if (await wiggleWhile(over, heard(driver, "enter", 5000))) return attempt;
      failures.push(`attempt ${attempt}: the drag started but the page heard no enter`);
      xdotool("key", "Escape");
    } else {
      const said = source.lines.slice(from).join(", ") || "nothing";
      failures.push(`attempt ${attempt}: the drag source started no drag (it said: ${said})`);
    }
    xdotool("mouseup", 1);
    if (began) await source.waitLine("end", 3000, from);
    await pause(300);
  }
  throw new Error(`no real drag reached the page:\n${failures.join("\n")}`);
}

describe("dropping a movie from another window", () => {
  let app, source, path, target, outside;

  before(async () => {
    // prettier-ignore
    path = movie(droppedName, [
      "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
    ]);
    app = await launchApp();
    await pageReady(app.driver);
    await recordBridge(app.driver);
    source = await startDragSource([path]);
    const window = await waitFor(
      () => {
        try {
          return windowRect("Moravel QC");
        } catch {
          return null;
        }
      },
      10000,
      "the application's window on screen",
    );
    target = { x: window.x + Math.floor(window.width / 2), y: window.y + Math.floor(window.height / 2) };
    outside = { x: window.x + window.width + 100, y: target.y };
  });

  after(async () => {
    source?.stop();
    await app?.quit();
  });

  test("a drag that enters and leaves without dropping opens nothing", async (t) => {
    const { driver } = app;
    if ((await dragOnto(driver, source, target)) > 1) t.diagnostic("the drag needed its second try");
    const from = source.mark();
    await glide(target, outside, 15);
    const left = await wiggleWhile(outside, heard(driver, "leave", 5000));
    xdotool("mouseup", 1);
    assert.ok(left, "the page heard no leave once the pointer was off the window");
    assert.ok(await source.waitLine("failed", 3000, from), "the drag source saw a drop");
    await pause(500);

    const events = await dragEvents(driver);
    assert.deepEqual(
      events.find((event) => event.type === "enter"),
      { type: "enter", paths: [path] },
    );
    assert.equal(events.at(-1).type, "leave");
    assert.ok(!events.some((event) => event.type === "drop"), JSON.stringify(events));
    assert.deepEqual(await recorded(driver, "open_movie"), []);
    assert.equal(
      await driver.executeScript("return document.querySelector('.empty-state')?.textContent"),
      "Drop a MOV, MP4, or M4V here, or choose Open movie.",
    );
    await screenshot(driver, "drop-left-unopened");
  });

  test("a movie dropped on the page opens from its exact path", async (t) => {
    const { driver } = app;
    if ((await dragOnto(driver, source, target)) > 1) t.diagnostic("the drag needed its second try");
    assert.ok(await wiggleWhile(target, heard(driver, "over", 5000)), "the page heard no motion after the enter");
    const from = source.mark();
    xdotool("mouseup", 1);
    const [open] = await waitRecorded(driver, "open_movie", 20000);
    assert.ok(await source.waitLine("end", 3000, from));
    assert.equal(
      source.lines.slice(from).find((line) => line.startsWith("failed")),
      undefined,
    );

    // GTK leaves the window just before it drops: a leave not called off would follow the drop.
    await pause(300);
    const events = await dragEvents(driver);
    assert.deepEqual(events[0], { type: "enter", paths: [path] });
    assert.deepEqual(events.at(-1), { type: "drop", paths: [path] });
    assert.deepEqual([...new Set(events.map((event) => event.type))].sort(), ["drop", "enter", "over"]);
    assert.equal(open.message.args.droppedPath, path);
    assert.ok(open.ok, JSON.stringify(open));
    assert.equal(open.ok.inspection.fileName, basename(path));

    await waitInPage(
      driver,
      "return !document.querySelector('.empty-state')",
      5000,
      "the page to take the opened movie",
    );
    assert.equal(await driver.executeScript("return document.querySelector('.report h2')?.textContent"), droppedName);
    assert.ok(
      await driver.executeScript(
        "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Scan movie')",
      ),
    );
    await screenshot(driver, "drop-opened");
  });
});
