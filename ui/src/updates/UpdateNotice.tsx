import { useScrolledIntoView } from "../shared/useScrolledIntoView";
import { updateMessage } from "./updateStatus";
import type { UpdateController } from "./useUpdates";
import "./updates.css";

export function UpdateNotice({
  controller,
  inspectionBusy,
}: {
  controller: UpdateController;
  inspectionBusy: boolean;
}) {
  const { ready, status, automatic } = controller;
  const restartable = status.kind === "available" || status.kind === "installed";
  const isError = status.kind === "error";
  const notes = status.kind === "available" ? (status.update.body ?? "") : "";
  // Asked for from the menu, the notice opens at the top of the page, wherever the user is; its
  // answers follow it there. An update found by the automatic check waits where it is.
  const notice = useScrolledIntoView<HTMLElement>(status.kind === "available" ? null : status.kind, {
    onMount: false,
  });
  return (
    <aside
      ref={notice}
      className={isError ? "update-notice update-notice-error" : "update-notice"}
      aria-label="App updates"
    >
      <div className="update-notice-main">
        <p role={isError ? "alert" : "status"}>{updateMessage(ready, status)}</p>
        {status.kind === "available" && notes !== "" && (
          <details className="update-notes">
            <summary>What’s new</summary>
            <pre>{notes}</pre>
          </details>
        )}
        {restartable && inspectionBusy && <p className="muted">Finish or cancel the current inspection to restart.</p>}
        {ready === true && (
          <label className="update-automatic">
            <input
              type="checkbox"
              checked={automatic}
              onChange={(event) => controller.setAutomatic(event.target.checked)}
            />
            Check for updates automatically
          </label>
        )}
      </div>
      {status.kind !== "installing" && (
        <div className="update-actions">
          {restartable && (
            <button type="button" disabled={inspectionBusy} onClick={() => controller.install(inspectionBusy)}>
              {status.kind === "available" ? "Restart to update" : "Restart now"}
            </button>
          )}
          {status.kind === "available" && (
            <button type="button" onClick={controller.dismissUpdate}>
              Later
            </button>
          )}
          <button
            type="button"
            className="update-dismiss"
            aria-label="Dismiss update notice"
            onClick={controller.dismissUpdate}
          >
            ×
          </button>
        </div>
      )}
    </aside>
  );
}
