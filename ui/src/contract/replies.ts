// The host's reply to each command and to the bridge's other messages, as its tests write them,
// held to the page's reply types: a key the host renames or drops, or a value of another type,
// fails the type check.
import type { CommandReplies } from "../hostCommands";
import type { FoundUpdate, getVersion, mediaUrl, storageWorks } from "../shell";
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

export const replies: { [C in keyof CommandReplies]: AsJson<CommandReplies[C]> } = {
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

// The other message kinds whose replies the page reads, typed by the functions of shell.ts that
// post them; the page waits for the replies of a listener, an install and a close, and reads
// nothing from them.
export const messageReplies: {
  appVersion: Awaited<ReturnType<typeof getVersion>>;
  mediaUrl: Awaited<ReturnType<typeof mediaUrl>>;
  storageCheck: Awaited<ReturnType<typeof storageWorks>>;
  listen: null;
  unlisten: null;
  updaterCheck: FoundUpdate | null;
  updaterInstall: null;
  resourceClose: null;
} = {
  appVersion,
  mediaUrl: mediaUrlReply,
  storageCheck,
  listen,
  unlisten,
  updaterCheck,
  updaterInstall,
  resourceClose,
};
