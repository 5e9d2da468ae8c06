import { useEffect, useRef, useState } from "react";
import { isInShell, listen } from "../shell";
import { keepSubscription } from "../shared/keepSubscription";
import { LegalContent } from "./LegalContent";
import { useThirdPartyNotices } from "./useThirdPartyNotices";
import "./legal.css";

export function LegalDialog() {
  const dialog = useRef<HTMLDialogElement>(null);
  const [active, setActive] = useState(false);
  const notices = useThirdPartyNotices(active);

  useEffect(() => {
    if (!isInShell()) return;
    return keepSubscription(
      listen("qc-third-party-licenses", () => {
        const element = dialog.current;
        if (!element || element.open) return;
        element.showModal();
        setActive(true);
      }),
      (error) => console.error("Could not open QC’s Legal dialog", error),
    );
  }, []);

  function close() {
    dialog.current?.close();
    setActive(false);
  }

  return (
    <dialog
      ref={dialog}
      className="legal-dialog"
      aria-labelledby="legal-dialog-title"
      onClose={() => setActive(false)}
      onCancel={(event) => {
        event.preventDefault();
        close();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          close();
        }
      }}
    >
      <form
        method="dialog"
        className="legal-dialog-header"
        onSubmit={(event) => {
          event.preventDefault();
          close();
        }}
      >
        <div>
          <h2 id="legal-dialog-title">Legal</h2>
          <p className="legal-dialog-app">Moravel QC</p>
        </div>
        <button type="submit" className="legal-close" aria-label="Close">
          ×
        </button>
      </form>
      <div className="legal-region" role="region" aria-label="Terms of use and third-party software" tabIndex={0}>
        <LegalContent
          app="qc"
          notices={notices}
          thirdPartyNote="QC also uses a separately installed copy of FFmpeg when available; FFmpeg has its own license."
        />
      </div>
    </dialog>
  );
}
