import { useCallback, useEffect, useRef } from "react";
import { flushSync } from "react-dom";
import * as host from "../hostCommands";
import type { ReviewChoices } from "../review/useReviewChoices";
import { isInShell, onDragDropEvent } from "../shell";
import { keepSubscription } from "../shared/keepSubscription";
import { droppedMovie, failureSentences } from "./pageState";
import type { PageStore } from "./pageStore";
import { reportFailure } from "./runTask";

// Opening by the dialog or by a drop; one at a time, and none while the page is busy. Renewed
// with `busy`, like the drop subscription that calls it.
export function useOpening(
  store: PageStore,
  busy: boolean,
  choices: ReviewChoices,
): (droppedPath?: string) => Promise<void> {
  const { dispatch } = store;
  // Set before any screen update, read by handlers of later events.
  const inFlight = useRef(false);

  const openMovie = useCallback(
    async (droppedPath?: string) => {
      if (busy || inFlight.current) return;
      inFlight.current = true;
      dispatch({ type: "openingStarted" });
      try {
        const reply = await host.openMovie(droppedPath);
        // At once: a render left to React's scheduler waits behind the last movie's media data,
        // which floods the web process's messages, for up to half a second.
        if (reply !== null)
          flushSync(() => {
            choices.forget();
            dispatch({ type: "opened", movie: reply });
          });
      } catch (error) {
        reportFailure(dispatch, failureSentences.open)(error);
      } finally {
        inFlight.current = false;
        dispatch({ type: "taskEnded" });
      }
    },
    [busy, dispatch, choices],
  );

  useEffect(() => {
    if (!isInShell()) return;
    let active = true;
    const stopListening = keepSubscription(
      onDragDropEvent((event) => {
        if (!active || event.type !== "drop") return;
        if (busy || inFlight.current) {
          dispatch({ type: "dropRefused" });
          return;
        }
        const path = droppedMovie(event.paths);
        if (path === null) {
          dispatch({ type: "dropNotAMovie" });
          return;
        }
        void openMovie(path);
      }),
      (error) => console.error(error),
    );
    return () => {
      active = false;
      stopListening();
    };
  }, [busy, dispatch, openMovie]);

  return openMovie;
}
