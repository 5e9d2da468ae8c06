import { useCallback, useEffect, useMemo, useRef } from "react";
import { storageWorks } from "../shell";
import type { Finding, ReviewedScan } from "../types";
import type { ReviewMap, ReviewValue } from "./findingText";
import { identifyMovie, type IdentificationAction } from "./identifyMovie";
import { confirmStoredReview, StorageHealth, syncStoredReview, type PendingReview } from "./reviewStorage";
import { mergeStoredChoices, recordChoice, reviewWarnings } from "./reviewSteps";

// WebKit tells the page's copy of storage about a write it could not keep within moments; a
// read costs no disk work, so every write is read back this much later.
export const confirmAfterMs = 1000;
// While choices wait for a data folder that takes nothing, the host is asked again this often.
export const retryAfterMs = 5000;

export type ReviewAction =
  | IdentificationAction
  // warning: null clears it, undefined leaves it as it is.
  | { type: "reviewChanged"; review: ReviewMap; warning?: string | null }
  | { type: "reviewWarned"; warning: string | null }
  // After the scan: the fingerprint, the choices remembered for it (none: keep those shown), the warning.
  | { type: "choicesRemembered"; fingerprint: string | null; review: ReviewMap | null; warning: string | null };

// The page state the choices show in, read as it is at each step.
export interface ReviewPage {
  get(): { readonly review: ReviewMap; readonly fingerprint: string | null };
  dispatch(action: ReviewAction): void;
}

export interface ReviewChoices {
  choose(finding: Finding, value: ReviewValue): void;
  // After a scan that answered: the fingerprint, found if need be, and the choices stored under it.
  remember(scan: ReviewedScan): Promise<void>;
  // Another movie: the choices not yet stored were the last one's.
  forget(): void;
}

// The one owner of a choice's way to storage and back: the choices not yet written, the writes
// not yet read back and whether the data folder takes data live here alone. Every write is read
// back, and while the data folder takes nothing the choices stay pending and are written once it
// does. The host is asked whether the folder takes data at start and whenever a write did not
// hold; a healthy machine pays no extra disk write per choice.
export function useReviewChoices(page: ReviewPage): ReviewChoices {
  const health = useRef(new StorageHealth()).current;
  const pending = useRef<PendingReview>(new Map());
  const latest = useRef(page);
  latest.current = page;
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
      const known = latest.current.get().fingerprint;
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
    const { get, dispatch } = latest.current;
    const known = get().fingerprint;
    if (known === null) return;
    const warn = (warning: string | null) => dispatch({ type: "reviewWarned", warning });
    if (health.refusing()) {
      const waiting = pending.current;
      if (waiting.size === 0) return;
      await askHost();
      // Another movie was opened meanwhile.
      if (get().fingerprint !== known || pending.current !== waiting) return;
      if (health.folderWorks !== true) {
        warn(reviewWarnings.save);
        plan();
        return;
      }
    }
    if (pending.current.size > 0) {
      const synced = syncStoredReview(known, pending.current, { health });
      if (synced.ok) dispatch({ type: "reviewChanged", review: synced.review });
      else if (health.refusing()) warn(reviewWarnings.save);
      plan(true);
      return;
    }
    if (confirmStoredReview(known, pending.current, { health })) {
      warn(null);
      plan();
    } else {
      // A write that did not hold: the host says whether the folder takes data at all.
      warn(reviewWarnings.save);
      plan(true);
    }
  };

  useEffect(() => {
    void askHost();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, [askHost]);

  // Stable, so that the finding groups need not re-render when the page root does.
  return useMemo(
    () => ({
      choose(finding, value) {
        const { get, dispatch } = latest.current;
        const now = get();
        const update = recordChoice(now.review, pending.current, now.fingerprint, finding, value, { health });
        dispatch({ type: "reviewChanged", review: update.review, warning: update.warning });
        plan(true);
      },
      async remember({ report, fingerprint }) {
        const { get, dispatch } = latest.current;
        let known = fingerprint;
        let warning: string | null = null;
        let remembered: ReviewMap | null = null;
        if (known === null && report.findings.length > 0)
          ({ fingerprint: known, warning } = await identifyMovie(dispatch));
        if (known !== null) {
          // Read now: choices made while the scan or the identification ran count.
          const merged = mergeStoredChoices(get().review, pending.current, known, { health });
          remembered = merged.review;
          warning = merged.warning ?? warning;
        }
        dispatch({ type: "choicesRemembered", fingerprint: known, review: remembered, warning });
        plan(true);
      },
      forget() {
        pending.current = new Map();
      },
    }),
    [health, plan],
  );
}
