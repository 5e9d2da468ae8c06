import type { DeliveryResult } from "../delivery/evaluateDelivery";
import * as host from "../hostCommands";
import type { ReviewMap } from "../review/findingText";
import type { ScanReport } from "../types";
import { buildReviewMarkdown } from "./buildReviewMarkdown";

export type ExportAction = { type: "reviewSaved" };

export interface ExportedReview {
  fileName: string;
  fingerprint: string | null;
  report: ScanReport;
  delivery: DeliveryResult;
  review: ReviewMap;
}

// The page writes the Markdown; the host only asks where and writes it. A cancelled dialog says nothing.
export async function exportReview(
  { fileName, fingerprint, report, delivery, review }: ExportedReview,
  dispatch: (action: ExportAction) => void,
): Promise<void> {
  const markdown = buildReviewMarkdown(
    { fileName, duration: report.durationSeconds, fingerprint, audio: report.audio, delivery },
    report.findings,
    review,
  );
  if (await host.saveReview(markdown)) dispatch({ type: "reviewSaved" });
}
