import { useEffect, useRef, useState } from "react";
import { fetchNotices, type NoticesFile, type NoticesState } from "./notices";

// One load, the first time the dialog is active; a load the dialog closed on is dropped and
// the next opening starts again. A finished state stays for the life of the page.
export function useThirdPartyNotices(
  active: boolean,
  load: () => Promise<NoticesFile> = fetchNotices,
  logPrefix = "qc",
): NoticesState {
  const [state, setState] = useState<NoticesState>({ status: "loading" });
  const finished = useRef(false);
  useEffect(() => {
    if (!active || finished.current) return;
    let dropped = false;
    load().then(
      (file) => {
        if (dropped) return;
        finished.current = true;
        setState({ status: "ready", file });
      },
      (error: unknown) => {
        if (dropped) return;
        finished.current = true;
        console.error(`${logPrefix}: could not load third-party notices`, error);
        setState({ status: "missing" });
      },
    );
    return () => {
      dropped = true;
    };
  }, [active, load, logPrefix]);
  return state;
}
