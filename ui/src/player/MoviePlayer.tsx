import type { PlaybackOptions, PlaybackState } from "./usePlayback";
import "./player.css";

interface MoviePlayerProps {
  playback: PlaybackState;
  options: PlaybackOptions;
}

export function MoviePlayer({ playback, options }: MoviePlayerProps) {
  const { mediaKey, failed, playError, duration } = playback;
  return (
    <div className="movie-player">
      {mediaKey !== null && (
        // A new element for each key: the playback copy starts from a clean media state.
        <video
          key={mediaKey}
          controls
          playsInline
          preload="metadata"
          aria-label="Movie playback"
          {...playback.videoProps}
        />
      )}
      {playError && !failed && (
        <p className="muted" role="status">
          Playback couldn’t start. Try the player’s Play button.
        </p>
      )}
      {failed && (
        <PlaybackHelp
          options={options}
          hasKey={mediaKey !== null}
          duration={duration}
          onPrepare={playback.prepare}
        />
      )}
    </div>
  );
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
    const value = prepared !== null && duration !== null && duration > 0 ? Math.min(100, (prepared / duration) * 100) : undefined;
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
    </div>
  );
}
