import { act, renderHook, waitFor } from "@testing-library/react";
import type { SyntheticEvent } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { runAnimationFrames, stubAnimationFrames } from "../test/animationFrames";
import { stubMedia } from "../test/fakeMedia";
import { playbackOptions as options } from "../test/fixtures";
import { FRAME_SILENCE_MS } from "./playheadTracker";
import { LONG_STALL_MS, RESTART_MS, STALL_MS } from "./stallWatch";
import { usePlayback, type PlaybackState } from "./usePlayback";

// A video element whose media state the test sets by hand.
function fakeVideo(state: { readyState?: number; duration?: number; frameCallbacks?: boolean } = {}) {
  const video = document.createElement("video");
  const { media, play, pause } = stubMedia(video, {
    readyState: state.readyState ?? 0,
    duration: state.duration ?? NaN,
  });
  const frames: VideoFrameRequestCallback[] = [];
  const cancelled: number[] = [];
  if (state.frameCallbacks) {
    Object.defineProperty(video, "requestVideoFrameCallback", {
      value: (callback: VideoFrameRequestCallback) => frames.push(callback),
    });
    Object.defineProperty(video, "cancelVideoFrameCallback", { value: (id: number) => cancelled.push(id) });
  } else {
    Object.defineProperty(video, "requestVideoFrameCallback", { value: undefined });
  }
  return { video, media, play, pause, frames, cancelled };
}

// An element that starts seeking whenever its time is set, until the test ends the seek the way
// the element does: the hook's handler first, then the event's other listeners.
function seekingVideo(state: { readyState: number } = { readyState: HTMLMediaElement.HAVE_ENOUGH_DATA }) {
  const video = document.createElement("video");
  let seeking = false;
  let time = 0;
  let paused = true;
  const issued: number[] = [];
  const play = vi.fn(async () => {
    paused = false;
  });
  const pause = vi.fn(() => {
    paused = true;
  });
  Object.defineProperties(video, {
    readyState: { get: () => state.readyState },
    duration: { get: () => 10 },
    seeking: { get: () => seeking },
    paused: { get: () => paused },
    play: { value: play },
    pause: { value: pause },
    currentTime: {
      get: () => time,
      set: (t: number) => {
        issued.push(t);
        time = t;
        seeking = true;
      },
    },
  });
  const endSeek = (result: { current: PlaybackState }) => {
    seeking = false;
    result.current.videoProps.onSeeked({ currentTarget: video } as unknown as SyntheticEvent<HTMLVideoElement>);
    video.dispatchEvent(new Event("seeked"));
  };
  return { video, issued, play, pause, endSeek };
}

const event = (video: HTMLVideoElement) => ({ currentTarget: video }) as unknown as SyntheticEvent<HTMLVideoElement>;

function attach(result: { current: PlaybackState }, video: HTMLVideoElement) {
  act(() => result.current.videoProps.ref(video));
}

function loadMetadata(
  result: { current: PlaybackState },
  video: HTMLVideoElement,
  media: { readyState: number; duration: number },
  duration: number,
) {
  media.readyState = HTMLMediaElement.HAVE_METADATA;
  media.duration = duration;
  act(() => result.current.videoProps.onLoadedMetadata(event(video)));
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("usePlayback", () => {
  it("reads the media through the loopback URL of its key", async () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    expect(result.current.mediaKey).toBe("movie-1");
    await waitFor(() => expect(result.current.videoProps.src).toBe("http://127.0.0.1:9/token/movie-1"));
    expect(result.current.failed).toBe(false);
  });

  it("has no media and counts as failed without a key", () => {
    const { result } = renderHook(() => usePlayback(options({ originalKey: null }), 10));
    expect(result.current.mediaKey).toBeNull();
    expect(result.current.failed).toBe(true);
    expect(result.current.videoProps.src).toBeUndefined();
  });

  it.each([
    ["below zero", -3, 0],
    ["inside", 4.25, 4.25],
    ["past the end", 99, 10],
  ])("clamps a seek %s to the movie", (_name, seconds, expected) => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, media } = fakeVideo({ readyState: 4, duration: 10 });
    attach(result, video);
    act(() => result.current.seek(seconds));
    expect(result.current.position).toBe(expected);
    expect(media.currentTime).toBe(expected);
  });

  it("pauses on a seek that asks for it, and only then", () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, pause } = fakeVideo({ readyState: 4, duration: 10 });
    attach(result, video);
    act(() => result.current.seek(2));
    expect(pause).not.toHaveBeenCalled();
    act(() => result.current.seek(3, true));
    expect(pause).toHaveBeenCalledTimes(1);
  });

  it("holds a seek made before the metadata and applies it, limited to the media's duration", () => {
    const { result } = renderHook(() => usePlayback(options(), 60));
    const { video, media } = fakeVideo();
    attach(result, video);
    act(() => result.current.seek(45));
    expect(result.current.position).toBe(45);
    expect(media.currentTime).toBe(0);
    loadMetadata(result, video, media, 30);
    expect(media.currentTime).toBe(30);
    expect(result.current.position).toBe(30);
    expect(result.current.duration).toBe(30);
  });

  it("keeps a seek made while failed for the playback copy, across the change of media", () => {
    let current = options();
    const { result, rerender } = renderHook(() => usePlayback(current, 60));
    const first = fakeVideo({ readyState: 1, duration: 60 });
    attach(result, first.video);
    act(() => result.current.videoProps.onError(event(first.video)));
    expect(result.current.failed).toBe(true);

    act(() => result.current.seek(40, true));
    expect(result.current.position).toBe(40);
    expect(first.media.currentTime).toBe(0);

    current = options({ compatibleKey: "preview-1" });
    rerender();
    expect(result.current.mediaKey).toBe("preview-1");
    expect(result.current.failed).toBe(false);
    const copy = fakeVideo();
    act(() => {
      result.current.videoProps.ref(null);
      result.current.videoProps.ref(copy.video);
    });
    loadMetadata(result, copy.video, copy.media, 59.5);
    expect(copy.media.currentTime).toBe(40);
    expect(result.current.position).toBe(40);
  });

  it("opens the playback copy where the user was when preparing", () => {
    const onPrepare = vi.fn();
    let current = options({ onPrepare });
    const { result, rerender } = renderHook(() => usePlayback(current, 60));
    const first = fakeVideo({ readyState: 4, duration: 60 });
    attach(result, first.video);
    act(() => result.current.seek(12));
    act(() => result.current.videoProps.onError(event(first.video)));
    act(() => result.current.prepare());
    expect(onPrepare).toHaveBeenCalledTimes(1);

    current = options({ compatibleKey: "preview-2", onPrepare });
    rerender();
    const copy = fakeVideo();
    attach(result, copy.video);
    loadMetadata(result, copy.video, copy.media, 60);
    expect(copy.media.currentTime).toBe(12);
  });

  it("falls back to the inspected duration for a key whose metadata has not loaded", () => {
    let current = options();
    const { result, rerender } = renderHook(() => usePlayback(current, 60));
    const first = fakeVideo();
    attach(result, first.video);
    loadMetadata(result, first.video, first.media, 59);
    expect(result.current.duration).toBe(59);
    current = options({ compatibleKey: "preview-1" });
    rerender();
    expect(result.current.duration).toBe(60);
  });

  it("sets hasPicture once the first frame of the current key has loaded", () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video } = fakeVideo();
    attach(result, video);
    expect(result.current.hasPicture).toBe(false);
    act(() => result.current.videoProps.onLoadedData(event(video)));
    expect(result.current.hasPicture).toBe(true);
    act(() => result.current.videoProps.onError(event(video)));
    expect(result.current.hasPicture).toBe(false);
  });
});

describe("playFrom", () => {
  it.each([
    ["refused", Object.assign(new Error("denied"), { name: "NotAllowedError" }), true],
    ["interrupted", Object.assign(new Error("aborted"), { name: "AbortError" }), false],
  ])("a start that is %s", async (_name, error, expected) => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, play, media } = fakeVideo({ readyState: 4, duration: 10 });
    play.mockImplementation(() => Promise.reject(error));
    attach(result, video);
    await act(async () => result.current.playFrom(-1));
    expect(media.currentTime).toBe(0);
    expect(result.current.playError).toBe(expected);
  });

  it("clears the refusal when playback starts", async () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, play } = fakeVideo({ readyState: 4, duration: 10 });
    play.mockImplementation(() => Promise.reject(new Error("no")));
    attach(result, video);
    await act(async () => result.current.playFrom(1));
    expect(result.current.playError).toBe(true);
    act(() => result.current.videoProps.onPlaying(event(video)));
    expect(result.current.playError).toBe(false);
  });

  it("seeks paused and starts only once the seek, and any newer one, has ended", async () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, issued, play, pause, endSeek } = seekingVideo();
    attach(result, video);
    await act(async () => result.current.playFrom(2));
    expect(pause).toHaveBeenCalled();
    expect(play).not.toHaveBeenCalled();

    // The scrubber moves while the first seek runs: its target goes out when that seek ends.
    act(() => result.current.seek(3));
    await act(async () => endSeek(result));
    expect(issued).toEqual([2, 3]);
    expect(play).not.toHaveBeenCalled();

    await act(async () => endSeek(result));
    expect(play).toHaveBeenCalledTimes(1);
    await act(async () => endSeek(result));
    expect(play).toHaveBeenCalledTimes(1);
  });

  it("runs a seek asked for during playback paused, and plays on once it has ended", async () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, issued, play, pause, endSeek } = seekingVideo();
    attach(result, video);
    await act(async () => result.current.playFrom(1));
    expect(play).toHaveBeenCalledTimes(0);
    await act(async () => endSeek(result));
    expect(play).toHaveBeenCalledTimes(1);
    expect(video.paused).toBe(false);

    act(() => result.current.seek(4));
    expect(pause).toHaveBeenCalledTimes(2);
    expect(video.paused).toBe(true);
    act(() => result.current.seek(5));
    await act(async () => endSeek(result));
    expect(play).toHaveBeenCalledTimes(1);
    await act(async () => endSeek(result));
    expect(issued).toEqual([1, 4, 5]);
    expect(play).toHaveBeenCalledTimes(2);
  });

  it("drops a start still waiting for its seek when the element goes away", async () => {
    const { result, unmount } = renderHook(() => usePlayback(options(), 10));
    const { video, play } = fakeVideo({ readyState: 4, duration: 10 });
    Object.defineProperty(video, "seeking", { get: () => true });
    Object.defineProperty(video, "load", { value: vi.fn() });
    attach(result, video);
    await act(async () => result.current.playFrom(2));
    unmount();
    video.dispatchEvent(new Event("seeked"));
    expect(play).not.toHaveBeenCalled();
  });

  it("does nothing while failed", async () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, play } = fakeVideo({ readyState: 4, duration: 10 });
    attach(result, video);
    act(() => result.current.videoProps.onError(event(video)));
    await act(async () => result.current.playFrom(5));
    expect(play).not.toHaveBeenCalled();
    expect(result.current.position).toBe(0);
  });
});

describe("playhead tracking", () => {
  // The tracker's clock, moved by hand.
  function clock() {
    const time = { now: 1000 };
    vi.spyOn(performance, "now").mockImplementation(() => time.now);
    return time;
  }
  afterEach(() => vi.restoreAllMocks());

  function playingVideo(frameCallbacks: boolean) {
    const animation = stubAnimationFrames();
    const time = clock();
    const rendered = renderHook(() => usePlayback(options(), 10));
    const fake = fakeVideo({ readyState: 4, duration: 10, frameCallbacks });
    attach(rendered.result, fake.video);
    const frame = (mediaTime: number) =>
      act(() => fake.frames[fake.frames.length - 1](0, { mediaTime } as VideoFrameCallbackMetadata));
    return { ...rendered, ...fake, animation, time, frame };
  }

  it("follows presented frames while they come, and not the element's time between them", () => {
    const { result, video, media, frames, cancelled, animation, time, frame } = playingVideo(true);
    media.paused = false;
    act(() => void video.dispatchEvent(new Event("playing")));
    expect(frames).toHaveLength(1);
    frame(1.25);
    expect(result.current.position).toBe(1.25);
    expect(frames).toHaveLength(2);

    // The element's time runs ahead of the frame on screen: neither animation frames nor time
    // updates move the playhead past it while frames keep coming.
    media.currentTime = 1.3;
    time.now += 40;
    runAnimationFrames(animation);
    act(() => result.current.videoProps.onTimeUpdate(event(video)));
    expect(result.current.position).toBe(1.25);

    media.paused = true;
    act(() => void video.dispatchEvent(new Event("pause")));
    expect(cancelled).toEqual([2]);
    expect(animation.size).toBe(0);
    media.currentTime = 7;
    act(() => result.current.videoProps.onTimeUpdate(event(video)));
    expect(result.current.position).toBe(7);
  });

  // What WebKit was seen to do after a seek: "play", then "waiting", never "playing", and no
  // frame callback while the picture moves on.
  it.each([
    ["with frame callbacks offered that never come", true],
    ["without frame callbacks", false],
  ])("follows a playback that never reports playing, %s", (_name, frameCallbacks) => {
    const { result, video, media, animation, time } = playingVideo(frameCallbacks);
    media.paused = false;
    act(() => void video.dispatchEvent(new Event("play")));
    act(() => void video.dispatchEvent(new Event("waiting")));
    for (const t of [4.5, 5, 5.99]) {
      media.currentTime = t;
      time.now += 16;
      runAnimationFrames(animation);
      expect(result.current.position).toBe(t);
    }
    media.paused = true;
    act(() => void video.dispatchEvent(new Event("pause")));
    expect(animation.size).toBe(0);
  });

  it("goes over to animation frames when frame callbacks stop mid-play, and back when they return", () => {
    const { result, video, media, animation, time, frame } = playingVideo(true);
    media.paused = false;
    act(() => void video.dispatchEvent(new Event("playing")));
    frame(4.4);
    media.currentTime = 4.6;
    time.now += FRAME_SILENCE_MS - 10;
    runAnimationFrames(animation);
    expect(result.current.position).toBe(4.4);
    time.now += 20;
    runAnimationFrames(animation);
    expect(result.current.position).toBe(4.6);
    frame(4.64);
    media.currentTime = 4.7;
    time.now += 16;
    runAnimationFrames(animation);
    expect(result.current.position).toBe(4.64);
  });

  it("does not let the frames of a playback before hold back the next one", () => {
    const { result, video, media, animation, time, frame } = playingVideo(true);
    media.paused = false;
    act(() => void video.dispatchEvent(new Event("playing")));
    frame(1);
    media.paused = true;
    act(() => void video.dispatchEvent(new Event("pause")));
    media.currentTime = 4;
    media.paused = false;
    act(() => void video.dispatchEvent(new Event("play")));
    media.currentTime = 4.04;
    time.now += 16;
    runAnimationFrames(animation);
    expect(result.current.position).toBe(4.04);
  });

  it("takes the element's time from time updates while playing when nothing else moved the playhead", () => {
    // No animation frame comes, as in a window that is not painted.
    const { result, video, media } = playingVideo(true);
    media.paused = false;
    act(() => void video.dispatchEvent(new Event("play")));
    media.currentTime = 2.5;
    act(() => result.current.videoProps.onTimeUpdate(event(video)));
    expect(result.current.position).toBe(2.5);
  });

  it("starts at once on an element that is already playing, and stops when the panel goes away", () => {
    const animation = stubAnimationFrames();
    const { result, unmount } = renderHook(() => usePlayback(options(), 10));
    const { video, media, frames, cancelled } = fakeVideo({ readyState: 4, duration: 10, frameCallbacks: true });
    media.paused = false;
    attach(result, video);
    expect(frames).toHaveLength(1);
    expect(animation.size).toBe(1);
    unmount();
    expect(cancelled).toEqual([1]);
    expect(animation.size).toBe(0);
    video.dispatchEvent(new Event("playing"));
    expect(frames).toHaveLength(1);
  });
});

describe("scrubbing", () => {
  it("keeps one seek in flight and issues only the newest target when it ends", () => {
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, issued, endSeek } = seekingVideo();
    attach(result, video);

    act(() => result.current.seek(1));
    act(() => result.current.seek(2));
    act(() => result.current.seek(3));
    expect(issued).toEqual([1]);
    // The playhead follows the pointer, not the seek still running.
    expect(result.current.position).toBe(3);

    act(() => endSeek(result));
    expect(issued).toEqual([1, 3]);
    expect(result.current.position).toBe(3);

    act(() => endSeek(result));
    expect(issued).toEqual([1, 3]);
    act(() => result.current.seek(4));
    expect(issued).toEqual([1, 3, 4]);
  });
});

describe("one pipeline at a time", () => {
  it("empties the source of an element that is replaced, and leaves one that goes away to its owner", () => {
    const { result, unmount } = renderHook(() => usePlayback(options(), 10));
    const first = fakeVideo({ readyState: 4, duration: 10 }).video;
    const second = fakeVideo({ readyState: 4, duration: 10 }).video;
    const loads = [vi.fn(), vi.fn()];
    [first, second].forEach((video, i) => {
      video.setAttribute("src", "http://127.0.0.1:9/token/movie-1");
      Object.defineProperty(video, "load", { value: loads[i] });
    });
    attach(result, first);
    expect(loads[0]).not.toHaveBeenCalled();
    attach(result, second);
    expect(first.hasAttribute("src")).toBe(false);
    expect(loads[0]).toHaveBeenCalledTimes(1);
    expect(second.hasAttribute("src")).toBe(true);
    unmount();
    expect(loads[1]).not.toHaveBeenCalled();
  });

  it("releases the media of an element kept for the playback copy, and drops what waited on it", async () => {
    let current = options();
    const { result, rerender } = renderHook(() => usePlayback(current, 10));
    const { video, issued, play, endSeek } = seekingVideo();
    const load = vi.fn();
    Object.defineProperty(video, "load", { value: load });
    video.setAttribute("src", "http://127.0.0.1:9/token/movie-1");
    attach(result, video);
    await act(async () => result.current.playFrom(2));
    act(() => result.current.seek(3));

    current = options({ compatibleKey: "preview-1" });
    rerender();
    expect(video.hasAttribute("src")).toBe(false);
    expect(load).toHaveBeenCalledTimes(1);
    // The original's seek ends late: neither its queued target nor its start reach the copy.
    await act(async () => endSeek(result));
    expect(issued).toEqual([2]);
    expect(play).not.toHaveBeenCalled();
  });
});

describe("a stalled playback", () => {
  afterEach(() => vi.useRealTimers());

  function playing(state: { readyState: number }) {
    vi.useFakeTimers();
    const rendered = renderHook(() => usePlayback(options(), 10));
    const fake = fakeVideo({ readyState: state.readyState, duration: 10 });
    attach(rendered.result, fake.video);
    fake.media.paused = false;
    return { ...rendered, ...fake };
  }
  const offered = (state: PlaybackState) => state.stalled && !state.failed;

  it("offers the copy once it has waited for data without moving, keeps playing, and withdraws the offer when it plays on", () => {
    const { result, media, pause } = playing({ readyState: HTMLMediaElement.HAVE_CURRENT_DATA });
    // Not long enough for the restart either: the first check sees it standing 500 ms in.
    act(() => vi.advanceTimersByTime(STALL_MS - 1000));
    expect(result.current.stalled).toBe(false);
    act(() => vi.advanceTimersByTime(1500));
    expect(offered(result.current)).toBe(true);
    // The player stays: the bytes may still come.
    expect(media.paused).toBe(false);
    expect(pause).toHaveBeenCalledTimes(1); // the restart's own pause, before the stall
    act(() => vi.advanceTimersByTime(5 * STALL_MS));
    expect(offered(result.current)).toBe(true);

    media.readyState = HTMLMediaElement.HAVE_ENOUGH_DATA;
    media.currentTime += 0.2;
    act(() => vi.advanceTimersByTime(500));
    expect(result.current.stalled).toBe(false);
    expect(result.current.failed).toBe(false);
  });

  it("fails for good on an element error during a stall", () => {
    const { result, video } = playing({ readyState: HTMLMediaElement.HAVE_CURRENT_DATA });
    act(() => vi.advanceTimersByTime(STALL_MS + 1000));
    expect(result.current.stalled).toBe(true);
    act(() => result.current.videoProps.onError(event(video)));
    expect(result.current.failed).toBe(true);
    expect(result.current.stalled).toBe(false);
  });

  it.each([
    ["while the element plays", false],
    ["while a start waits for it", true],
  ])(
    "gives a seek in flight more time %s, and still offers the copy for one that never ends",
    async (_name, waitingStart) => {
      const { result, video, media } = playing({ readyState: HTMLMediaElement.HAVE_METADATA });
      Object.defineProperty(video, "seeking", { get: () => true });
      if (waitingStart) {
        media.readyState = HTMLMediaElement.HAVE_ENOUGH_DATA;
        await act(async () => result.current.playFrom(3));
        media.readyState = HTMLMediaElement.HAVE_METADATA;
        expect(media.paused).toBe(true);
      }
      act(() => vi.advanceTimersByTime(2 * STALL_MS));
      expect(result.current.stalled).toBe(false);
      act(() => vi.advanceTimersByTime(LONG_STALL_MS - 2 * STALL_MS + 500));
      expect(offered(result.current)).toBe(true);
    },
  );

  it.each([
    ["waits for data and then moves again", HTMLMediaElement.HAVE_CURRENT_DATA, "moves", false],
    ["waits for data and then still stands", HTMLMediaElement.HAVE_CURRENT_DATA, "stands", true],
    ["waits for data and then never ends its seek", HTMLMediaElement.HAVE_CURRENT_DATA, "seeks", true],
    // WebKit after a seek, the whole movie buffered.
    ["claims enough data and then moves again", HTMLMediaElement.HAVE_ENOUGH_DATA, "moves", false],
  ] as const)("restarts once from where it stands a playback that %s", async (_name, readyState, after, stalls) => {
    vi.useFakeTimers();
    const { result } = renderHook(() => usePlayback(options(), 10));
    const { video, issued, play, pause, endSeek } = seekingVideo({ readyState });
    attach(result, video);
    await act(async () => result.current.playFrom(2));
    await act(async () => endSeek(result));
    expect(play).toHaveBeenCalledTimes(1);
    // Standing at 2 s from the first check on, 500 ms in.
    act(() => vi.advanceTimersByTime(500 + RESTART_MS - 500));
    expect(issued).toEqual([2]);
    act(() => vi.advanceTimersByTime(500));
    expect(issued).toEqual([2, 2]);
    expect(pause).toHaveBeenCalled();
    if (after !== "seeks") {
      await act(async () => endSeek(result));
      expect(play).toHaveBeenCalledTimes(2);
    }
    for (let t = 500 + RESTART_MS; t < 500 + STALL_MS + 500; t += 500) {
      if (after === "moves") video.currentTime += 0.1;
      act(() => vi.advanceTimersByTime(500));
    }
    expect(result.current.stalled).toBe(stalls);
    expect(result.current.failed).toBe(false);
    if (after !== "moves") expect(issued).toEqual([2, 2]);
  });

  it("offers the copy for a playback that claims enough data yet stands still, after the longer limit", () => {
    const { result } = playing({ readyState: HTMLMediaElement.HAVE_ENOUGH_DATA });
    act(() => vi.advanceTimersByTime(LONG_STALL_MS - 1000));
    expect(result.current.stalled).toBe(false);
    act(() => vi.advanceTimersByTime(1500));
    expect(offered(result.current)).toBe(true);
  });

  it.each([
    ["moves on", HTMLMediaElement.HAVE_CURRENT_DATA, true, false],
    ["has enough data, within the longer limit", HTMLMediaElement.HAVE_ENOUGH_DATA, false, false],
    ["is paused", HTMLMediaElement.HAVE_CURRENT_DATA, false, true],
  ])("offers nothing while the playback %s", (_name, readyState, moves, paused) => {
    const { result, media } = playing({ readyState });
    media.paused = paused;
    for (let t = 0; t < 3 * STALL_MS; t += 500) {
      if (moves) media.currentTime += 0.1;
      act(() => vi.advanceTimersByTime(500));
    }
    expect(result.current.stalled).toBe(false);
    expect(result.current.failed).toBe(false);
  });
});
