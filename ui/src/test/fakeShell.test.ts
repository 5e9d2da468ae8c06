// The type checker runs these cases: each marked line is one the host could never answer, and
// the check fails the day the fake accepts it. Running them registers nothing that outlives a test.
import { describe, it } from "vitest";
import { fakeShell } from "./fakeShell";
import { opened, reviewed } from "./fixtures";

describe("the fake host takes only what the host sends", () => {
  it("replies of each command's own shape", () => {
    const movie = opened();
    // @ts-expect-error an opened movie always carries its audio track list
    fakeShell.on("open_movie", () => ({ ...movie, inspection: { ...movie.inspection, audio: null } }));
    // @ts-expect-error a scan answers the reviewed scan, not its bare report
    fakeShell.on("scan_movie", () => reviewed().report);
    // @ts-expect-error the fingerprint is a text, not a number
    fakeShell.on("identify_movie", async () => 42);
    // @ts-expect-error a save answers whether it saved
    fakeShell.on("save_review", () => "saved");
    // @ts-expect-error a command with no result answers null
    fakeShell.on("cancel_playback_preparation", () => true);
  });

  it("only the host's commands, with the arguments the page sends", () => {
    // @ts-expect-error the host has no such command
    fakeShell.on("close_movie", () => null);
    fakeShell.on("scan_movie", (args) => {
      // @ts-expect-error a scan's arguments carry no markdown
      void args.markdown;
      return null;
    });
    // @ts-expect-error the page sends a save its markdown only
    void fakeShell.callsOf("save_review")[0]?.droppedPath;
  });

  it("only the host's events, and failures as its error text", () => {
    // @ts-expect-error the host pushes no such event
    fakeShell.emit("qc-about");
    // @ts-expect-error the host's events carry no payload
    fakeShell.emit("qc-check-for-updates", { manual: true });
    // @ts-expect-error a refused subscription rejects with the host's text
    fakeShell.listenFailure.set("qc-third-party-licenses", new Error("gone"));
    // @ts-expect-error a failed restart rejects with the host's text
    fakeShell.relaunchError = new Error("exec failed");
    // @ts-expect-error the storage check answers a flag
    fakeShell.storageAnswer = async () => "yes";
  });
});
