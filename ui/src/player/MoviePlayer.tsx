import { useLayoutEffect, useRef, type SyntheticEvent } from "react";
import { FfmpegHelp } from "../shared/FfmpegHelp";
import type { PlaybackOptions, PlaybackState, VideoProps } from "./usePlayback";
import { eventClock, loadMedia, releaseAfterPaint, releaseMedia, windowVideo } from "./windowVideo";
import "./player.css";

interface MoviePlayerProps {
  playback: PlaybackState;
  options: PlaybackOptions;
}

export function MoviePlayer({ playback, options }: MoviePlayerProps) {
  const { mediaKey, failed, playError, duration } = playback;
  return (
    <div className="movie-player">
      {mediaKey !== null && <PlayerVideo videoProps={playback.videoProps} />}
      {playError && !failed && (
        <p className="muted" role="status">
          Playback couldn’t start. Try the player’s Play button.
        </p>
      )}
      {failed && (
        <PlaybackHelp options={options} hasKey={mediaKey !== null} duration={duration} onPrepare={playback.prepare} />
      )}
    </div>
  );
}

const mediaHandlers = [
  ["loadedmetadata", "onLoadedMetadata"],
  ["loadeddata", "onLoadedData"],
  ["timeupdate", "onTimeUpdate"],
  ["seeked", "onSeeked"],
  ["error", "onError"],
  ["playing", "onPlaying"],
] as const;

// Lends the window's video element to this player while it is shown, and gives it this player's
// movie: a movie replaced gives up its media at once, a player gone right after the next paint,
// so one pipeline lives.
function PlayerVideo({ videoProps }: { videoProps: VideoProps }) {
  const host = useRef<HTMLDivElement>(null);
  const latest = useRef(videoProps);
  // Events made before the current load began belong to the movie before it.
  const loadBegan = useRef(0);

  useLayoutEffect(() => {
    latest.current = videoProps;
  });

  useLayoutEffect(() => {
    const video = windowVideo();
    const { ref } = latest.current;
    // Added before the page's own listeners, so a finished seek reaches the player first.
    const listeners = mediaHandlers.map(([type, handler]) => {
      const listener = (event: Event) => {
        if (event.timeStamp < loadBegan.current) return;
        latest.current[handler](event as unknown as SyntheticEvent<HTMLVideoElement>);
      };
      video.addEventListener(type, listener);
      return [type, listener] as const;
    });
    loadBegan.current = eventClock();
    host.current?.appendChild(video);
    ref(video);
    return () => {
      for (const [type, listener] of listeners) video.removeEventListener(type, listener);
      ref(null);
      releaseAfterPaint(video);
    };
  }, []);

  const { src } = videoProps;
  useLayoutEffect(() => {
    const video = windowVideo();
    if (src === undefined ? !video.hasAttribute("src") : video.getAttribute("src") === src) return;
    if (src === undefined) releaseMedia(video);
    else loadMedia(video, src);
    loadBegan.current = eventClock();
  }, [src]);

  return <div className="player-video" ref={host} />;
}

interface PlaybackHelpProps {
  options: PlaybackOptions;
  hasKey: boolean;
  duration: number | null;
  onPrepare: () => void;
}

function PlaybackHelp({ options, hasKey, duration, onPrepare }: PlaybackHelpProps) {
  if (options.preparing) {
    const prepared = options.preparedSeconds;
    const value =
      prepared !== null && duration !== null && duration > 0 ? Math.min(100, (prepared / duration) * 100) : undefined;
    return (
      <div className="playback-help">
        <progress aria-label="Playback preparation progress" max={100} value={value} />
        <p className="muted" role="status">
          Preparing compatible playback…
        </p>
        <button type="button" className="secondary" onClick={options.onCancelPreparation}>
          Cancel preparation
        </button>
      </div>
    );
  }
  const hasCopy = options.compatibleKey !== null;
  return (
    <div className="playback-help">
      <p role="status">
        {hasKey
          ? "This movie couldn’t play in the built-in player."
          : "This movie has multiple video tracks. A playback copy uses the same track as the scan."}
      </p>
      <p className="muted">You can still scan the movie and review the timestamps.</p>
      {options.canPrepare && !hasCopy && (
        <button type="button" className="secondary" onClick={onPrepare}>
          Prepare compatible playback
        </button>
      )}
      {!options.ffmpegAvailable && !hasCopy && <FfmpegHelp action="playback" />}
    </div>
  );
}
