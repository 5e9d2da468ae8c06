import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { forgetWindowVideo } from "../player/windowVideo";
import type { CommandArguments, CommandName } from "../hostCommands";
import type * as shell from "../shell";
import { fakeShell } from "./fakeShell";

// Every page module reaches the host through ../shell; tests talk to the fake instead, with
// the shell's own signatures.
vi.mock("../shell", async (importOriginal) => {
  const real = await importOriginal<typeof shell>();
  return {
    ...real,
    isInShell: () => fakeShell.inShell,
    // hostCommands.ts pairs each command with its arguments and reply; the fake holds to that pairing.
    invoke: <T>(command: string, args: Record<string, unknown> = {}) =>
      fakeShell.invoke(command as CommandName, args as CommandArguments<CommandName>) as Promise<T>,
    listen: (event, callback) => fakeShell.listen(event, callback),
    onDragDropEvent: (callback) => fakeShell.onDragDropEvent(callback),
    getVersion: async () => fakeShell.version,
    mediaUrl: async (key: string) => `http://127.0.0.1:9/token/${key}`,
    check: () => fakeShell.checkResult(),
    storageWorks: () => fakeShell.storageWorks(),
    relaunch: async () => {
      fakeShell.relaunched += 1;
      if (fakeShell.relaunchError !== null) throw fakeShell.relaunchError;
    },
  } satisfies typeof shell;
});

// jsdom has no media playback and logs every call to it as an error; a test that cares about
// playback stubs its element with stubMedia.
Object.defineProperties(HTMLMediaElement.prototype, {
  pause: { configurable: true, value: () => {} },
  play: { configurable: true, value: () => Promise.resolve() },
  load: { configurable: true, value: () => {} },
});

beforeEach(() => fakeShell.reset());
afterEach(() => {
  cleanup();
  forgetWindowVideo();
});
