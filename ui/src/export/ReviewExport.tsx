import { useEffect, useRef } from "react";
import "./export.css";

export interface ReviewExportProps {
  busy: boolean;
  exporting: boolean;
  exportStatus: string | null;
  onExport(): void;
}

// The export control under the scan results.
export function ReviewExport({ busy, exporting, exportStatus, onExport }: ReviewExportProps) {
  const status = useRef<HTMLParagraphElement>(null);
  // Exported from low on the page, the line would appear below the visible area.
  useEffect(() => {
    if (exportStatus !== null) status.current?.scrollIntoView?.({ block: "nearest" });
  }, [exportStatus]);
  return (
    <div className="review-export-control">
      <button type="button" className="secondary review-export" disabled={busy} onClick={onExport}>
        {exporting ? "Saving review…" : "Export review…"}
      </button>
      <span className="muted review-export-format">Markdown (.md)</span>
      <p className="muted" role="status" ref={status}>
        {exportStatus ?? ""}
      </p>
    </div>
  );
}
