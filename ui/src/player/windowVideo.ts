// The window's one video element. A new element per movie cost the web process about 4 MiB
// until garbage collection, which this page rarely brings; one element lives as long as the page.
let video: HTMLVideoElement | null = null;

export function windowVideo(): HTMLVideoElement {
  if (video === null) {
    video = document.createElement("video");
    video.controls = true;
    video.playsInline = true;
    video.preload = "metadata";
    video.setAttribute("aria-label", "Movie playback");
  }
  return video;
}

// Empties an element's source, so its media pipeline ends now rather than at garbage collection.
// The load stops playback itself: WebKit ends the pipeline on that path without waiting for a
// frame the main thread has still to draw, where a pause of a playing element can wait for ever.
export function releaseMedia(video: HTMLVideoElement) {
  if (!video.hasAttribute("src")) return;
  video.removeAttribute("src");
  video.load();
}

let parking: HTMLElement | null = null;

// Keeps the element of a player that went in the document, hidden, and releases its media once
// the page has painted, unless a player has taken the element back meanwhile: emptying a pipeline
// that is busy reading takes up to 150 ms, which a movie just opened should not wait for. Out of
// the document, WebKit would pause it on its own. A hidden window paints no frames: a timer then
// releases it.
export function releaseAfterPaint(video: HTMLVideoElement) {
  if (parking === null || !parking.isConnected) {
    parking = document.createElement("div");
    parking.hidden = true;
    document.body.appendChild(parking);
  }
  const parked = parking;
  video.muted = true;
  parked.appendChild(video);
  const release = () => {
    if (video.parentNode !== parked) return;
    releaseMedia(video);
    video.remove();
  };
  requestAnimationFrame(() => setTimeout(release, 0));
  setTimeout(release, 500);
}

// Starts a movie on the element as on a new one. The load clears error, duration, position and
// rate; the rate it falls back to and the sound would stay from the last movie.
export function loadMedia(video: HTMLVideoElement, src: string) {
  video.defaultPlaybackRate = 1;
  video.playbackRate = 1;
  video.muted = false;
  video.volume = 1;
  video.src = src;
}

// On the clock of events' timeStamp, so a moment compares with when an event was made.
export function eventClock(): number {
  return new Event("clock").timeStamp;
}

// Each test case starts with an element of its own, as a new window would.
export function forgetWindowVideo() {
  video = null;
  parking?.remove();
  parking = null;
}
