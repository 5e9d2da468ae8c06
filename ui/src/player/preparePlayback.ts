import * as host from "../hostCommands";
import { Channel } from "../shell";

export type PlaybackCopyAction =
  { type: "playbackCopyProgressed"; seconds: number } | { type: "playbackPrepared"; key: string };

// The host's playback copy, with the seconds written so far; a cancelled copy leaves the original.
export async function preparePlayback(dispatch: (action: PlaybackCopyAction) => void): Promise<void> {
  const channel = new Channel<number>((seconds) => dispatch({ type: "playbackCopyProgressed", seconds }));
  try {
    const key = await host.preparePlayback(channel);
    if (key !== null) dispatch({ type: "playbackPrepared", key });
  } finally {
    channel.close();
  }
}
