import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactEventHandler, RefCallback } from "react";
import { flushSync } from "react-dom";
import { mediaUrl } from "../shell";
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
  hasPicture: boolean;
  playError: boolean;
  seek: (seconds: number, pause?: boolean) => void;
  playFrom: (seconds: number) => void;
  prepare: () => void;
  videoProps: VideoProps;
}

function offersFrameCallbacks(video: HTMLVideoElement): boolean {
  return typeof video.requestVideoFrameCallback === "function";
}

// How long a wanted playback may stand still while the element waits for data before it counts as
// failed: WebKit's player can stop for good with no error event, and a frozen player offers no way out.
export const STALL_MS = 5000;
// A seek during playback may take long on a loaded machine or a large frame, and an element may
// claim enough data yet not move (seen with a 2160p movie): both get more time before they count.
export const LONG_STALL_MS = 20000;
// When a playback that waits for data and stands still is restarted once from where it stands.
export const RESTART_MS = 1500;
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

  // While playing, the playhead follows each presented frame; events take over when paused.
  useEffect(() => {
    if (element === null || mediaKey === null) return;
    const video = element;
    let frameRequest: number | null = null;
    let animationRequest: number | null = null;
    // A web view may offer frame callbacks and never call them (seen with software
    // compositing): animation frames carry the playhead until the first one arrives.
    let framesArrive = false;

    const stopAnimation = () => {
      if (animationRequest !== null) cancelAnimationFrame(animationRequest);
      animationRequest = null;
    };
    const stop = () => {
      if (frameRequest !== null) video.cancelVideoFrameCallback(frameRequest);
      frameRequest = null;
      stopAnimation();
    };
    // Rendered inside the frame's own callback, so the playhead is painted with that frame.
    const onFrame: VideoFrameRequestCallback = (_now, frame) => {
      framesArrive = true;
      stopAnimation();
      flushSync(() => setPosition(frame.mediaTime));
      frameRequest = video.requestVideoFrameCallback(onFrame);
    };
    const onAnimationFrame = () => {
      flushSync(() => setPosition(video.currentTime));
      animationRequest = requestAnimationFrame(onAnimationFrame);
    };
    const start = () => {
      stop();
      if (offersFrameCallbacks(video)) frameRequest = video.requestVideoFrameCallback(onFrame);
      if (!framesArrive) animationRequest = requestAnimationFrame(onAnimationFrame);
    };

    video.addEventListener("playing", start);
    video.addEventListener("pause", stop);
    video.addEventListener("ended", stop);
    if (!video.paused && !video.ended) start();
    return () => {
      stop();
      video.removeEventListener("playing", start);
      video.removeEventListener("pause", stop);
      video.removeEventListener("ended", stop);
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

  // A playback that stands still while the page wants it to play fails like an element error.
  // Before that, one restart from where it stands: WebKit's on-disk media buffer, once it holds
  // the whole movie, can pause playback "for buffering" and wait for ever for a message that says
  // the buffer is full; a seek fills that state anew.
  useEffect(() => {
    if (element === null || mediaKey === null || failed) return;
    const video = element;
    let lastTime = video.currentTime;
    let stillSince = Date.now();
    let restarted = false;
    const timer = setInterval(() => {
      const now = Date.now();
      const wantsToPlay = (!video.paused && !video.ended) || deferredStart.current !== null;
      if (!wantsToPlay || video.currentTime !== lastTime) {
        lastTime = video.currentTime;
        stillSince = now;
        restarted = false;
        return;
      }
      const waitsForData = !video.seeking && video.readyState < HTMLMediaElement.HAVE_ENOUGH_DATA;
      // After the restart its own seek counts as waiting for data.
      if (now - stillSince >= (restarted || waitsForData ? STALL_MS : LONG_STALL_MS)) {
        deferredStart.current?.();
        video.pause();
        setFailedKey(mediaKey);
      } else if (!restarted && waitsForData && !video.paused && now - stillSince >= RESTART_MS) {
        restarted = true;
        playFrom(lastTime);
      }
    }, STALL_CHECK_MS);
    return () => clearInterval(timer);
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
    if (video.paused || !offersFrameCallbacks(video)) setPosition(video.currentTime);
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

  return { mediaKey, position, duration, failed, hasPicture, playError, seek, playFrom, prepare, videoProps };
}
