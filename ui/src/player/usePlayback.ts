import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactEventHandler, RefCallback } from "react";
import { flushSync } from "react-dom";
import { mediaUrl } from "../shell";
import { trackPlayhead, type PlayheadTracker } from "./playheadTracker";
import { startStallWatch, watchStall } from "./stallWatch";
import { releaseMedia } from "./windowVideo";

// Handed in by the page root; the page root runs the preparation itself.
export interface PlaybackOptions {
  originalKey: string | null;
  compatibleKey: string | null;
  canPrepare: boolean;
  ffmpegAvailable: boolean;
  preparing: boolean;
  preparedSeconds: number | null;
  onPrepare: () => void;
  onCancelPreparation: () => void;
}

export interface VideoProps {
  ref: RefCallback<HTMLVideoElement>;
  src: string | undefined;
  onLoadedMetadata: ReactEventHandler<HTMLVideoElement>;
  onLoadedData: ReactEventHandler<HTMLVideoElement>;
  onTimeUpdate: ReactEventHandler<HTMLVideoElement>;
  onSeeked: ReactEventHandler<HTMLVideoElement>;
  onError: ReactEventHandler<HTMLVideoElement>;
  onPlaying: ReactEventHandler<HTMLVideoElement>;
}

export interface PlaybackState {
  mediaKey: string | null;
  position: number;
  duration: number | null;
  failed: boolean;
  // Playback stands still while wanted; the copy is offered, nothing else changes.
  stalled: boolean;
  hasPicture: boolean;
  playError: boolean;
  seek: (seconds: number, pause?: boolean) => void;
  playFrom: (seconds: number) => void;
  prepare: () => void;
  videoProps: VideoProps;
}

// How long the playhead may stand while the element plays before a time update moves it: far
// longer than an animation frame, a little longer than WebKit's time updates are apart (250 ms).
const TRACK_SILENCE_MS = 300;
const STALL_CHECK_MS = 500;

// A start interrupted by a new load or a pause is no refusal.
function isAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

export function usePlayback(options: PlaybackOptions, inspectedDuration: number | null): PlaybackState {
  const mediaKey = options.compatibleKey ?? options.originalKey;
  const [element, setElement] = useState<HTMLVideoElement | null>(null);
  const [position, setPosition] = useState(0);
  const [metadata, setMetadata] = useState<{ key: string; duration: number } | null>(null);
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  // A failure belongs to its key, so the playback copy starts unfailed.
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const [playError, setPlayError] = useState(false);
  // The key whose playback stands still: the copy is offered, the player stays.
  const [stalledKey, setStalledKey] = useState<string | null>(null);
  const [source, setSource] = useState<{ key: string; url: string } | null>(null);
  // Survives a change of key: the copy opens where the user was.
  const pendingSeek = useRef<number | null>(null);
  // The newest target asked for while the element was still seeking; issued when that seek ends,
  // so scrubbing never stacks seeks the decoder has to work through one by one.
  const queuedSeek = useRef<number | null>(null);
  // A start that waits for its seek; calling it drops the start (a newer one, or the element went).
  const deferredStart = useRef<(() => void) | null>(null);

  const duration = metadata !== null && metadata.key === mediaKey ? metadata.duration : inspectedDuration;
  const failed = mediaKey === null || failedKey === mediaKey;
  const hasPicture = !failed && loadedKey === mediaKey;
  const stalled = !failed && stalledKey === mediaKey;

  // The operations are stable for the panel's memoised parts; they read the latest render.
  const latest = useRef({ element, mediaKey, duration, failed, position, onPrepare: options.onPrepare });
  latest.current = { element, mediaKey, duration, failed, position, onPrepare: options.onPrepare };

  useEffect(() => {
    if (mediaKey === null) return;
    let live = true;
    mediaUrl(mediaKey).then(
      (url) => {
        if (live) setSource({ key: mediaKey, url });
      },
      () => {
        if (live) setFailedKey(mediaKey);
      },
    );
    return () => {
      live = false;
    };
  }, [mediaKey]);

  // While the element plays, frames carry the playhead; time updates move it when they do not.
  const tracker = useRef<PlayheadTracker | null>(null);
  useEffect(() => {
    if (element === null || mediaKey === null) return;
    // Rendered inside the frame's own callback, so the playhead is painted with that frame.
    const own = trackPlayhead(element, (seconds) => flushSync(() => setPosition(seconds)));
    tracker.current = own;
    return () => {
      own.dispose();
      if (tracker.current === own) tracker.current = null;
    };
  }, [element, mediaKey]);

  // One pipeline at a time: an element that is replaced, or whose movie is replaced, gives up its
  // media at once, and what waited on that media is dropped. The window's element outlives the
  // player: when the player goes, the element's owner releases it.
  useEffect(() => {
    if (element === null) return;
    const video = element;
    const key = mediaKey;
    return () => {
      queuedSeek.current = null;
      deferredStart.current?.();
      const goingAway = latest.current.element === video && latest.current.mediaKey === key;
      if (!goingAway) releaseMedia(video);
    };
  }, [element, mediaKey]);

  // Starts playback once the element's seek, and any newer one issued when it ends, has ended:
  // WebKit's player, seeking while it plays, can miss the end of its buffering and then stays
  // paused for good with all the data there.
  const startAfterSeek = useCallback((video: HTMLVideoElement) => {
    deferredStart.current?.();
    const start = () => {
      const refused = (error: unknown) => {
        if (!isAbort(error)) setPlayError(true);
      };
      try {
        void video.play()?.catch(refused);
      } catch (error) {
        refused(error);
      }
    };
    if (!video.seeking) {
      start();
      return;
    }
    const onSeeked = () => {
      if (video.seeking) return;
      stop();
      start();
    };
    const stop = () => {
      video.removeEventListener("seeked", onSeeked);
      if (deferredStart.current === stop) deferredStart.current = null;
    };
    video.addEventListener("seeked", onSeeked);
    deferredStart.current = stop;
  }, []);

  const seek = useCallback(
    (seconds: number, pause = false) => {
      const { element: video, duration: known, failed: isFailed } = latest.current;
      let t = Math.max(0, seconds);
      if (known !== null) t = Math.min(t, known);
      const playing = video !== null && !video.paused && !video.ended;
      if (pause) {
        deferredStart.current?.();
        video?.pause();
      }
      setPosition(t);
      pendingSeek.current = t;
      if (video && video.readyState >= HTMLMediaElement.HAVE_METADATA && !isFailed) {
        pendingSeek.current = null;
        if (playing && !pause) video.pause();
        if (video.seeking) {
          queuedSeek.current = t;
        } else {
          queuedSeek.current = null;
          video.currentTime = t;
        }
        if (playing && !pause) startAfterSeek(video);
      }
    },
    [startAfterSeek],
  );

  const playFrom = useCallback(
    (seconds: number) => {
      const { element: video, failed: isFailed } = latest.current;
      if (!video || isFailed) return;
      seek(seconds, true);
      setPlayError(false);
      startAfterSeek(video);
    },
    [seek, startAfterSeek],
  );

  // A playback that stands still while the page wants it to play offers the playback copy, and
  // withdraws the offer once it plays on. Before the offer, one restart from where it stands:
  // WebKit's on-disk media buffer, once it holds the whole movie, can pause playback "for
  // buffering" and wait for ever for a message that says the buffer is full, whatever ready state
  // it reports; a seek fills that state anew.
  useEffect(() => {
    if (element === null || mediaKey === null || failed) return;
    const video = element;
    let watch = startStallWatch(video.currentTime, Date.now());
    const timer = setInterval(() => {
      const next = watchStall(watch, {
        now: Date.now(),
        time: video.currentTime,
        wantsToPlay: (!video.paused && !video.ended) || deferredStart.current !== null,
        paused: video.paused,
        seeking: video.seeking,
        readyState: video.readyState,
      });
      watch = next.watch;
      if (next.action === "restart") playFrom(watch.lastTime);
      else if (next.action === "stall") setStalledKey(mediaKey);
      else if (next.action === "recover") setStalledKey(null);
    }, STALL_CHECK_MS);
    return () => {
      clearInterval(timer);
      setStalledKey(null);
    };
  }, [element, mediaKey, failed, playFrom]);

  const prepare = useCallback(() => {
    pendingSeek.current = latest.current.position;
    latest.current.onPrepare();
  }, []);

  const onLoadedMetadata = useCallback<ReactEventHandler<HTMLVideoElement>>(
    (event) => {
      if (mediaKey === null) return;
      const video = event.currentTarget;
      const own = video.duration;
      if (Number.isFinite(own) && own > 0) setMetadata({ key: mediaKey, duration: own });
      if (pendingSeek.current !== null) {
        video.currentTime = Number.isFinite(own) ? Math.min(pendingSeek.current, own) : pendingSeek.current;
        pendingSeek.current = null;
      }
      setPosition(video.currentTime);
    },
    [mediaKey],
  );

  const onLoadedData = useCallback<ReactEventHandler<HTMLVideoElement>>(() => setLoadedKey(mediaKey), [mediaKey]);
  const onError = useCallback<ReactEventHandler<HTMLVideoElement>>(() => setFailedKey(mediaKey), [mediaKey]);
  const onPlaying = useCallback<ReactEventHandler<HTMLVideoElement>>(() => setPlayError(false), []);
  const followTime = useCallback<ReactEventHandler<HTMLVideoElement>>((event) => {
    const video = event.currentTarget;
    if (queuedSeek.current !== null) return;
    if (video.paused || video.ended || !tracker.current?.movedWithin(TRACK_SILENCE_MS)) setPosition(video.currentTime);
  }, []);
  const onSeeked = useCallback<ReactEventHandler<HTMLVideoElement>>(
    (event) => {
      const next = queuedSeek.current;
      if (next === null) {
        followTime(event);
        return;
      }
      queuedSeek.current = null;
      event.currentTarget.currentTime = next;
    },
    [followTime],
  );

  const src = mediaKey !== null && source !== null && source.key === mediaKey ? source.url : undefined;
  const videoProps = useMemo<VideoProps>(
    () => ({
      ref: setElement,
      src,
      onLoadedMetadata,
      onLoadedData,
      onTimeUpdate: followTime,
      onSeeked,
      onError,
      onPlaying,
    }),
    [src, onLoadedMetadata, onLoadedData, followTime, onSeeked, onError, onPlaying],
  );

  return { mediaKey, position, duration, failed, stalled, hasPicture, playError, seek, playFrom, prepare, videoProps };
}
