// The host's reply to each command and to the bridge's other messages, as its tests write them,
// held to the page's reply types: a key the host renames or drops, or a value of another type,
// fails the type check.
import type { CommandName, CommandReply } from "../hostCommands";
import type { MessageKind, MessageReply } from "../shell";
import appVersion from "./replies/appVersion.json";
import cancelPlaybackPreparation from "./replies/cancel_playback_preparation.json";
import cancelScan from "./replies/cancel_scan.json";
import identifyMovie from "./replies/identify_movie.json";
import inspectSamples from "./replies/inspect_samples.json";
import listen from "./replies/listen.json";
import mediaUrlReply from "./replies/mediaUrl.json";
import openFfmpegInstallHelp from "./replies/open_ffmpeg_install_help.json";
import openMovie from "./replies/open_movie.json";
import resourceClose from "./replies/resourceClose.json";
import preparePlayback from "./replies/prepare_playback.json";
import saveReview from "./replies/save_review.json";
import scanMovie from "./replies/scan_movie.json";
import storageCheck from "./replies/storageCheck.json";
import unlisten from "./replies/unlisten.json";
import updaterCheck from "./replies/updaterCheck.json";
import updaterInstall from "./replies/updaterInstall.json";
import updateChannelReady from "./replies/update_channel_ready.json";

// A JSON module types every text as string, and every array as a list: the words the page
// tells apart ("corvex", "blackPicture", …) are checked by the tests beside this file instead.
type AsJson<T> = T extends string
  ? string
  : T extends readonly (infer U)[]
    ? AsJson<U>[]
    : T extends object
      ? { [K in keyof T]: AsJson<T[K]> }
      : T;

export const replies: { [C in CommandName]: AsJson<CommandReply<C>> } = {
  open_movie: openMovie,
  inspect_samples: inspectSamples,
  scan_movie: scanMovie,
  identify_movie: identifyMovie,
  prepare_playback: preparePlayback,
  save_review: saveReview,
  cancel_scan: cancelScan,
  cancel_playback_preparation: cancelPlaybackPreparation,
  update_channel_ready: updateChannelReady,
  open_ffmpeg_install_help: openFfmpegInstallHelp,
};

// The bridge's other message kinds, typed by the page's map of them: a command's reply is one of
// the above, and a restart that works never replies.
export const messageReplies: { [K in Exclude<MessageKind, "invoke" | "restart">]: AsJson<MessageReply<K>> } = {
  appVersion,
  mediaUrl: mediaUrlReply,
  storageCheck,
  listen,
  unlisten,
  updaterCheck,
  updaterInstall,
  resourceClose,
};
