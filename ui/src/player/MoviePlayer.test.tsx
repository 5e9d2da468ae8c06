import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { MoviePlayer } from "./MoviePlayer";
import { playbackOptions } from "../test/fixtures";
import { usePlayback, type PlaybackOptions } from "./usePlayback";

const options = (extra: Partial<PlaybackOptions> = {}) => playbackOptions({ originalKey: "movie-3", ...extra });

function Player({ options, duration = 20 }: { options: PlaybackOptions; duration?: number | null }) {
  const playback = usePlayback(options, duration);
  return <MoviePlayer playback={playback} options={options} />;
}

const video = () => screen.getByLabelText("Movie playback") as HTMLVideoElement;

describe("MoviePlayer", () => {
  it("shows the video with its own controls, loading metadata only", async () => {
    render(<Player options={options()} />);
    expect(video()).toHaveAttribute("controls");
    expect(video()).toHaveAttribute("preload", "metadata");
    expect(video()).toHaveAttribute("playsinline");
    await vi.waitFor(() => expect(video()).toHaveAttribute("src", "http://127.0.0.1:9/token/movie-3"));
    expect(screen.queryByRole("button", { name: "Prepare compatible playback" })).not.toBeInTheDocument();
  });

  it("explains a movie with several video tracks and offers the copy", async () => {
    const onPrepare = vi.fn();
    render(<Player options={options({ originalKey: null, onPrepare })} />);
    expect(screen.queryByLabelText("Movie playback")).not.toBeInTheDocument();
    expect(
      screen.getByText("This movie has multiple video tracks. A playback copy uses the same track as the scan."),
    ).toBeInTheDocument();
    expect(screen.getByText("You can still scan the movie and review the timestamps.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Prepare compatible playback" }));
    expect(onPrepare).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["FFmpeg is missing", { canPrepare: false, ffmpegAvailable: false }, true],
    ["a task runs", { canPrepare: false }, false],
  ])("offers no copy while %s", (_name, extra, hint) => {
    render(<Player options={options({ originalKey: null, ...extra })} />);
    expect(screen.queryByRole("button", { name: "Prepare compatible playback" })).not.toBeInTheDocument();
    expect(screen.queryByText(/^Making a playback copy requires FFmpeg\./) !== null).toBe(hint);
  });

  it("offers the copy after the element reports an error", () => {
    render(<Player options={options()} />);
    fireEvent.error(video());
    expect(screen.getByText("This movie couldn’t play in the built-in player.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Prepare compatible playback" })).toBeEnabled();
  });

  // A stall may end when the bytes come: the picture stays beside the offer; an error hides it.
  it.each([
    ["stands still", { stalled: true }, false],
    ["reported an error", { failed: true }, true],
  ])("offers the copy when the playback %s", async (_name, state, hidden) => {
    const onPrepare = vi.fn();
    function Shown() {
      const playback = usePlayback(options({ onPrepare }), 20);
      return <MoviePlayer playback={{ ...playback, ...state }} options={options({ onPrepare })} />;
    }
    const { container } = render(<Shown />);
    expect(container.querySelector(".movie-player")?.hasAttribute("data-failed")).toBe(hidden);
    expect(video()).toBeInTheDocument();
    expect(screen.getByText("This movie couldn’t play in the built-in player.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Prepare compatible playback" }));
    expect(onPrepare).toHaveBeenCalledTimes(1);
  });

  it("makes no further offer when the copy fails too", () => {
    const { rerender } = render(<Player options={options()} />);
    fireEvent.error(video());
    rerender(<Player options={options({ compatibleKey: "preview-3" })} />);
    expect(screen.queryByText("This movie couldn’t play in the built-in player.")).not.toBeInTheDocument();
    fireEvent.error(video());
    expect(screen.getByText("This movie couldn’t play in the built-in player.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Prepare compatible playback" })).not.toBeInTheDocument();
  });

  it.each([
    ["before the first message", null, 20, null],
    ["part way", 5, 20, "25"],
    ["past the end", 30, 20, "100"],
    ["without a duration", 5, null, null],
  ])("shows preparation progress %s", async (_name, preparedSeconds, duration, expected) => {
    const onCancelPreparation = vi.fn();
    render(
      <Player
        options={options({ originalKey: null, preparing: true, preparedSeconds, onCancelPreparation })}
        duration={duration}
      />,
    );
    const bar = screen.getByRole("progressbar", { name: "Playback preparation progress" });
    expect(bar.getAttribute("value")).toBe(expected);
    expect(screen.getByText("Preparing compatible playback…")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel preparation" }));
    expect(onCancelPreparation).toHaveBeenCalledTimes(1);
  });
});

describe("the window's video element", () => {
  it("serves every movie and the playback copy, each from a clean media state", async () => {
    const load = vi.spyOn(HTMLMediaElement.prototype, "load");
    const { rerender, unmount } = render(<Player options={options()} />);
    const first = video();
    await vi.waitFor(() => expect(first).toHaveAttribute("src", "http://127.0.0.1:9/token/movie-3"));
    first.playbackRate = 2;
    first.muted = true;
    fireEvent.error(first);

    rerender(<Player options={options({ compatibleKey: "preview-3" })} />);
    expect(video()).toBe(first);
    // The original gives up its media before the copy's address is known.
    expect(first).not.toHaveAttribute("src");
    expect(load).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("This movie couldn’t play in the built-in player.")).not.toBeInTheDocument();
    await vi.waitFor(() => expect(first).toHaveAttribute("src", "http://127.0.0.1:9/token/preview-3"));
    expect([first.playbackRate, first.muted]).toEqual([1, false]);

    // A player that goes away hides its element at once and gives up its media once the page has
    // painted.
    unmount();
    expect(first).not.toBeVisible();
    expect(first.muted).toBe(true);
    expect(load).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(first).not.toHaveAttribute("src"));
    expect(load).toHaveBeenCalledTimes(2);
    expect(first.isConnected).toBe(false);

    render(<Player options={options({ originalKey: "movie-4" })} />);
    expect(video()).toBe(first);
    await vi.waitFor(() => expect(first).toHaveAttribute("src", "http://127.0.0.1:9/token/movie-4"));
    load.mockRestore();
  });

  it("keeps the movie of a player that took the element before the last one's release", async () => {
    const { unmount } = render(<Player options={options()} />);
    await vi.waitFor(() => expect(video()).toHaveAttribute("src", "http://127.0.0.1:9/token/movie-3"));
    unmount();
    render(<Player options={options({ originalKey: "movie-4" })} />);
    await vi.waitFor(() => expect(video()).toHaveAttribute("src", "http://127.0.0.1:9/token/movie-4"));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 20)));
    expect(video()).toHaveAttribute("src", "http://127.0.0.1:9/token/movie-4");
  });

  it("ignores events made before the current movie's load began", async () => {
    const { rerender } = render(<Player options={options()} />);
    await vi.waitFor(() => expect(video()).toHaveAttribute("src", "http://127.0.0.1:9/token/movie-3"));
    const stale = (type: string) => {
      const event = new Event(type);
      Object.defineProperty(event, "timeStamp", { value: event.timeStamp - 1 });
      return event;
    };
    const lateError = stale("error");
    rerender(<Player options={options({ compatibleKey: "preview-3" })} />);
    await vi.waitFor(() => expect(video()).toHaveAttribute("src", "http://127.0.0.1:9/token/preview-3"));

    fireEvent(video(), lateError);
    expect(screen.queryByText("This movie couldn’t play in the built-in player.")).not.toBeInTheDocument();

    fireEvent.error(video());
    expect(screen.getByText("This movie couldn’t play in the built-in player.")).toBeInTheDocument();
  });
});
