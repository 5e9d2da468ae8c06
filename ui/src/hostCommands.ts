// The host's ten commands, each with its arguments and its reply; the page invokes a command
// through these and nowhere else, so a key or a reply type is spelled once. The bridge's other
// messages (media addresses, storage checks, updates, listeners) are shell.ts's own.
import { invoke, type Channel } from "./shell";
import type { Inspection, OpenedMovie, ReviewedScan, ScanMethod, ScanProgress } from "./types";

// Each command's arguments and the host's reply. null is the host's "none": a cancelled dialog
// or piece of work, or a command with no result. The page's tests fake replies through this too.
export interface HostCommands {
  open_movie: { args: { droppedPath?: string }; reply: OpenedMovie | null };
  inspect_samples: { args: NoArguments; reply: Inspection };
  scan_movie: { args: { method: ScanMethod; progress: Channel<ScanProgress> }; reply: ReviewedScan | null };
  // Percent of the file read.
  identify_movie: { args: { progress: Channel<number> }; reply: string | null };
  // Seconds of the movie written to the playback copy.
  prepare_playback: { args: { progress: Channel<number> }; reply: string | null };
  save_review: { args: { markdown: string }; reply: boolean };
  cancel_scan: { args: NoArguments; reply: boolean };
  cancel_playback_preparation: { args: NoArguments; reply: null };
  update_channel_ready: { args: NoArguments; reply: boolean };
  open_ffmpeg_install_help: { args: NoArguments; reply: null };
}

type NoArguments = Record<string, never>;

export type CommandName = keyof HostCommands;
export type CommandArguments<C extends CommandName> = HostCommands[C]["args"];
export type CommandReply<C extends CommandName> = HostCommands[C]["reply"];

function call<C extends CommandName>(command: C, args: CommandArguments<C>): Promise<CommandReply<C>> {
  return invoke<CommandReply<C>>(command, args);
}

// Without a path the host asks with its open dialog.
export function openMovie(droppedPath?: string) {
  return call("open_movie", droppedPath === undefined ? {} : { droppedPath });
}

export function inspectSamples() {
  return call("inspect_samples", {});
}

export function scanMovie(method: ScanMethod, progress: Channel<ScanProgress>) {
  return call("scan_movie", { method, progress });
}

export function identifyMovie(progress: Channel<number>) {
  return call("identify_movie", { progress });
}

export function preparePlayback(progress: Channel<number>) {
  return call("prepare_playback", { progress });
}

export function saveReview(markdown: string) {
  return call("save_review", { markdown });
}

// Stops a scan or an identification; false when neither was running.
export function cancelScan() {
  return call("cancel_scan", {});
}

export function cancelPlaybackPreparation() {
  return call("cancel_playback_preparation", {});
}

export function updateChannelReady() {
  return call("update_channel_ready", {});
}

export function openFfmpegInstallHelp() {
  return call("open_ffmpeg_install_help", {});
}
