import { useLayoutEffect, useRef, type Ref, type SyntheticEvent } from "react";
import { FfmpegHelp } from "../shared/FfmpegHelp";
import { useScrolledIntoView } from "../shared/useScrolledIntoView";
import type { PlaybackOptions, PlaybackState, VideoProps } from "./usePlayback";
import { eventClock, loadMedia, releaseAfterPaint, releaseMedia, windowVideo } from "./windowVideo";
import "./player.css";

interface MoviePlayerProps {
  playback: PlaybackState;
  options: PlaybackOptions;
}

export function MoviePlayer({ playback, options }: MoviePlayerProps) {
  const { mediaKey, failed, stalled, playError, duration } = playback;
  const refused = playError && !failed;
  const help = failed || stalled || options.preparing;
  // Played from a finding row far below, the player's answer would go unseen. A movie that
  // cannot play from the start says so where the panel opens.
  const refusal = useScrolledIntoView<HTMLParagraphElement>(refused);
  const helpBlock = useScrolledIntoView<HTMLDivElement>(help, { onMount: false });
  // A stall keeps the picture: the movie may still come, and the copy is only offered.
  return (
    <div className="movie-player" data-failed={failed || undefined}>
      {mediaKey !== null && <PlayerVideo videoProps={playback.videoProps} />}
      {refused && (
        <p className="muted" role="alert" ref={refusal}>
          Playback couldn’t start. Try the player’s Play button.
        </p>
      )}
      {help && (
        <PlaybackHelp
          ref={helpBlock}
          options={options}
          hasKey={mediaKey !== null}
          failed={failed}
          duration={duration}
          onPrepare={playback.prepare}
        />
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
  ref: Ref<HTMLDivElement>;
  options: PlaybackOptions;
  hasKey: boolean;
  // An element error; otherwise the playback stands still, and may yet go on.
  failed: boolean;
  duration: number | null;
  onPrepare: () => void;
}

function PlaybackHelp({ ref, options, hasKey, failed, duration, onPrepare }: PlaybackHelpProps) {
  if (options.preparing) {
    const prepared = options.preparedSeconds;
    const value =
      prepared !== null && duration !== null && duration > 0 ? Math.min(100, (prepared / duration) * 100) : undefined;
    return (
      <div className="playback-help" ref={ref}>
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
    <div className="playback-help" ref={ref}>
      <p role={hasKey && failed ? "alert" : "status"}>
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
