import { useCallback, useEffect, useRef, useState } from "react";
import { updateChannelReady } from "../hostCommands";
import { check as checkForUpdate, getVersion, isInShell, listen, relaunch, type Update } from "../shell";
import { keepSubscription } from "../shared/keepSubscription";
import { lastCheckKey, readSetting, updateCheckKey, writeSetting } from "./settings";
import type { UpdateStatus } from "./updateStatus";

export const checkTimeoutMs = 15_000;
const firstCheckMs = 10_000;
const hourMs = 3_600_000;
const dayMs = 86_400_000;

export interface UpdateController {
  ready: boolean | null;
  open: boolean;
  status: UpdateStatus;
  installing: boolean;
  automatic: boolean;
  setAutomatic: (on: boolean) => void;
  install: (inspectionBusy: boolean) => void;
  dismissUpdate: () => void;
}

function closeQuietly(update: Update): void {
  update.close().catch(() => {});
}

// The shell's own time-out may not fire if the host never answers; this one always does.
async function checkWithTimeout(): Promise<Update | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let timedOut = false;
  const pending = checkForUpdate({ timeout: checkTimeoutMs });
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      reject(new Error(`the update check took longer than ${checkTimeoutMs / 1000} s`));
    }, checkTimeoutMs);
  });
  pending.then(
    (late) => {
      if (timedOut && late) closeQuietly(late);
    },
    () => {},
  );
  try {
    return await Promise.race([pending, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export function useUpdates(): UpdateController {
  const [ready, setReady] = useState<boolean | null>(null);
  const [open, setOpen] = useState(false);
  const [menuRequest, setMenuRequest] = useState(false);
  const [status, setStatusState] = useState<UpdateStatus>({ kind: "idle" });
  const [automatic, setAutomaticState] = useState(() => readSetting(updateCheckKey) !== "off");
  const latestStatus = useRef<UpdateStatus>(status);
  const latestReady = useRef<boolean | null>(null);
  const inFlight = useRef(false);
  const askedByUser = useRef(false);

  const setStatus = useCallback((next: UpdateStatus) => {
    latestStatus.current = next;
    setStatusState(next);
  }, []);

  useEffect(() => {
    let gone = false;
    if (!isInShell()) {
      latestReady.current = false;
      setReady(false);
      return;
    }
    updateChannelReady().then(
      (answer) => {
        if (gone) return;
        latestReady.current = answer === true;
        setReady(answer === true);
      },
      () => {
        if (gone) return;
        latestReady.current = false;
        setReady(false);
      },
    );
    const stopListening = keepSubscription(
      listen("qc-check-for-updates", () => {
        setOpen(true);
        setMenuRequest(true);
      }),
      (error) => console.error("Could not listen for QC’s update menu", error),
    );
    return () => {
      gone = true;
      stopListening();
    };
  }, []);

  const check = useCallback(
    async (manual: boolean) => {
      if (latestReady.current !== true) return;
      const previous = latestStatus.current;
      if (previous.kind === "available" || previous.kind === "installed") return;
      if (inFlight.current) {
        if (manual) askedByUser.current = true;
        return;
      }
      inFlight.current = true;
      askedByUser.current = manual;
      setStatus({ kind: "checking" });
      // Stored before the answer, so a failed check also counts as the day's check.
      writeSetting(lastCheckKey, String(Date.now()));
      try {
        const update = await checkWithTimeout();
        if (update) {
          setStatus({ kind: "available", update });
          setOpen(true);
        } else if (askedByUser.current) {
          setStatus({ kind: "current", version: await getVersion() });
        } else {
          setStatus(previous);
        }
      } catch (error) {
        console.warn("QC update check failed", error);
        if (askedByUser.current) {
          setStatus({ kind: "error", message: "Couldn’t check for updates. Verify your connection and try again." });
        } else {
          setStatus(previous);
        }
      } finally {
        inFlight.current = false;
      }
    },
    [setStatus],
  );

  useEffect(() => {
    if (!menuRequest || ready === null) return;
    setMenuRequest(false);
    void check(true);
  }, [menuRequest, ready, check]);

  useEffect(() => {
    if (ready !== true || !automatic) return;
    const fire = () => {
      const kind = latestStatus.current.kind;
      if (kind !== "idle" && kind !== "current" && kind !== "error") return;
      const last = Number(readSetting(lastCheckKey) ?? 0);
      const now = Date.now();
      if (!Number.isFinite(last) || now < last || now - last >= dayMs) void check(false);
    };
    const first = setTimeout(fire, firstCheckMs);
    const hourly = setInterval(fire, hourMs);
    return () => {
      clearTimeout(first);
      clearInterval(hourly);
    };
  }, [ready, automatic, check]);

  const setAutomatic = useCallback((on: boolean) => {
    writeSetting(updateCheckKey, on ? "on" : "off");
    setAutomaticState(on);
  }, []);

  const install = useCallback(
    async (inspectionBusy: boolean) => {
      const from = latestStatus.current;
      if (inspectionBusy || inFlight.current) return;
      if (from.kind !== "available" && from.kind !== "installed") return;
      inFlight.current = true;
      const version = from.kind === "available" ? from.update.version : from.version;
      setStatus({ kind: "installing", version, fraction: null });
      let installed = from.kind === "installed";
      try {
        if (from.kind === "available") {
          let total = 0;
          let received = 0;
          let finished = false;
          await from.update.downloadAndInstall((event) => {
            if (event.event === "Started") total = event.data.contentLength ?? 0;
            else if (event.event === "Progress") received += event.data.chunkLength;
            else finished = true;
            const fraction = finished ? 1 : total > 0 ? Math.min(received / total, 1) : null;
            setStatus({ kind: "installing", version, fraction });
          });
          installed = true;
          await from.update.close().catch(() => {});
        }
        await relaunch();
      } catch (error) {
        console.warn("QC update failed", error);
        if (installed) {
          setStatus({ kind: "installed", version });
        } else {
          setStatus({ kind: "error", message: "Couldn’t install the update. Check for updates to try again." });
          if (from.kind === "available") closeQuietly(from.update);
        }
      } finally {
        inFlight.current = false;
      }
    },
    [setStatus],
  );

  const dismissUpdate = useCallback(() => {
    setOpen(false);
    const current = latestStatus.current;
    if (current.kind === "available" && !inFlight.current) {
      closeQuietly(current.update);
      setStatus({ kind: "idle" });
    }
  }, [setStatus]);

  return {
    ready,
    open,
    status,
    installing: status.kind === "installing",
    automatic,
    setAutomatic,
    install: (busy) => void install(busy),
    dismissUpdate,
  };
}
