import { useCallback, useEffect, useMemo, useRef, type MutableRefObject } from "react";
import { storageWorks } from "../shell";
import type { ReviewMap } from "./findingText";
import { confirmStoredReview, StorageHealth, syncStoredReview, type PendingReview } from "./reviewStorage";
import { reviewWarnings } from "./reviewSteps";

// WebKit tells the page's copy of storage about a write it could not keep within moments; a
// read costs no disk work, so every write is read back this much later.
export const confirmAfterMs = 1000;
// While choices wait for a data folder that takes nothing, the host is asked again this often.
export const retryAfterMs = 5000;

export interface ReviewRefs {
  pending: MutableRefObject<PendingReview>;
  // Read at each step: the page root's fingerprint as it is then.
  fingerprint: { readonly current: string | null };
  setReview(map: ReviewMap): void;
  setWarning(warning: string | null): void;
}

// Keeps the stored choices honest between the user's own steps: reads every write back, and
// while the data folder takes nothing keeps the choices pending and writes them once it does.
// The host is asked whether the folder takes data at start and whenever a write did not hold;
// a healthy machine pays no extra disk write per choice.
export function useReviewUpkeep(refs: ReviewRefs): { health: StorageHealth; nudge(): void } {
  const health = useRef(new StorageHealth()).current;
  const latest = useRef(refs);
  latest.current = refs;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const asking = useRef<Promise<void> | null>(null);

  const askHost = useCallback((): Promise<void> => {
    asking.current ??= storageWorks()
      .then(
        (works) => {
          health.folderWorks = works;
        },
        // Outside the shell there is no host to ask; the reads alone decide.
        () => {},
      )
      .finally(() => {
        asking.current = null;
      });
    return asking.current;
  }, [health]);

  const upkeep = useRef<() => Promise<void>>(async () => {});
  const plan = useCallback(
    (soon = false) => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      const { fingerprint, pending } = latest.current;
      const known = fingerprint.current;
      if (known === null) return;
      let delay: number | null = null;
      if (health.refusing() && pending.current.size > 0) delay = soon ? 0 : retryAfterMs;
      else if (health.awaitsConfirmation(known)) delay = confirmAfterMs;
      if (delay !== null) timer.current = setTimeout(() => void upkeep.current(), delay);
    },
    [health],
  );

  upkeep.current = async () => {
    timer.current = null;
    const { fingerprint, pending, setReview, setWarning } = latest.current;
    const known = fingerprint.current;
    if (known === null) return;
    if (health.refusing()) {
      const waiting = pending.current;
      if (waiting.size === 0) return;
      await askHost();
      // Another movie was opened meanwhile.
      if (fingerprint.current !== known || pending.current !== waiting) return;
      if (health.folderWorks !== true) {
        setWarning(reviewWarnings.save);
        plan();
        return;
      }
    }
    if (pending.current.size > 0) {
      const synced = syncStoredReview(known, pending.current, undefined, health);
      if (synced.ok) setReview(synced.review);
      else if (health.refusing()) setWarning(reviewWarnings.save);
      plan(true);
      return;
    }
    if (confirmStoredReview(known, pending.current, health)) {
      setWarning(null);
      plan();
    } else {
      // A write that did not hold: the host says whether the folder takes data at all.
      setWarning(reviewWarnings.save);
      plan(true);
    }
  };

  useEffect(() => {
    void askHost();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, [askHost]);

  // After each step of the page root that read or wrote the stored choices.
  const nudge = useCallback(() => plan(true), [plan]);
  return useMemo(() => ({ health, nudge }), [health, nudge]);
}
