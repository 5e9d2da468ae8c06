// The host's ten commands, each with its arguments and its reply; the page invokes a command
// through these and nowhere else, so a key or a reply type is spelled once. The bridge's other
// messages (media addresses, storage checks, updates, listeners) are shell.ts's own.
import { invoke, type Channel } from "./shell";
import type { Inspection, OpenedMovie, ReviewedScan, ScanMethod, ScanProgress } from "./types";

// null is the host's "none": a cancelled dialog or piece of work, or a command with no result.
export interface CommandReplies {
  open_movie: OpenedMovie | null;
  inspect_samples: Inspection;
  scan_movie: ReviewedScan | null;
  identify_movie: string | null;
  prepare_playback: string | null;
  save_review: boolean;
  cancel_scan: boolean;
  cancel_playback_preparation: null;
  update_channel_ready: boolean;
  open_ffmpeg_install_help: null;
}

type NoArguments = Record<string, never>;

export interface CommandArguments {
  open_movie: { droppedPath?: string };
  inspect_samples: NoArguments;
  scan_movie: { method: ScanMethod; progress: Channel<ScanProgress> };
  // Percent of the file read.
  identify_movie: { progress: Channel<number> };
  // Seconds of the movie written to the playback copy.
  prepare_playback: { progress: Channel<number> };
  save_review: { markdown: string };
  cancel_scan: NoArguments;
  cancel_playback_preparation: NoArguments;
  update_channel_ready: NoArguments;
  open_ffmpeg_install_help: NoArguments;
}

export type CommandName = keyof CommandReplies;

function call<C extends CommandName>(command: C, args: CommandArguments[C]): Promise<CommandReplies[C]> {
  return invoke<CommandReplies[C]>(command, args);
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
