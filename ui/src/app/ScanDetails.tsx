import type { OpenedMovie, ScanMethod, ScanProgress, ScanReport } from "../types";
import { FfmpegHelp } from "../shared/FfmpegHelp";
import {
  audioReadersText,
  canScan as movieCanScan,
  bothMethods as hasBothMethods,
  decoderLabel,
  nextScanLabel,
  scanSpeedText,
} from "./pageState";

export interface ScanDetailsProps {
  opened: OpenedMovie;
  scanMethod: ScanMethod;
  onScanMethodChange(method: ScanMethod): void;
  busy: boolean;
  scanning: boolean;
  progress: ScanProgress | null;
  lastReport: ScanReport | null;
}

const methodOptions: readonly { value: ScanMethod; label: string }[] = [
  { value: "automatic", label: "Automatic" },
  { value: "builtIn", label: "Built-in (Corvex)" },
  { value: "compatibility", label: "FFmpeg" },
];

function Fact({ term, value }: { term: string; value: string }) {
  return (
    <div>
      <dt>{term}</dt>
      <dd>{value}</dd>
    </div>
  );
}

// "Scan details and speed tips": what decodes the next scan and how the last one went.
export function ScanDetails({
  opened,
  scanMethod,
  onScanMethodChange,
  busy,
  scanning,
  progress,
  lastReport,
}: ScanDetailsProps) {
  const decoderFacts = scanning ? progress : (lastReport ?? progress);
  const readers = lastReport ? audioReadersText(lastReport) : null;
  const speed = lastReport ? scanSpeedText(lastReport) : null;
  const canScan = movieCanScan(opened);
  return (
    <>
      {!canScan && <FfmpegHelp action="scan" />}
      <details className="scan-details">
        <summary>Scan details and speed tips</summary>
        <div className="scan-details-body">
          <dl className="scan-facts">
            <Fact term="FFmpeg" value={opened.ffmpegAvailable ? "Detected" : "Not detected"} />
            <Fact term="Next scan" value={nextScanLabel(opened, scanMethod)} />
            {decoderFacts && (
              <Fact
                term={scanning ? "Current picture decoder" : "Last picture decoder"}
                value={decoderLabel(decoderFacts)}
              />
            )}
            {readers !== null && <Fact term="Audio readers" value={readers} />}
            {speed !== null && <Fact term="Overall scan speed" value={speed} />}
          </dl>
          {hasBothMethods(opened) && (
            <label className="scan-method">
              Scan method
              <select
                value={scanMethod}
                disabled={busy}
                onChange={(event) => onScanMethodChange(event.currentTarget.value as ScanMethod)}
              >
                {methodOptions.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </label>
          )}
          {opened.ffmpegAvailable ? (
            <p className="muted">
              Use Automatic for FFmpeg scanning. Close other video exports if they’re competing for processing time.
            </p>
          ) : (
            canScan && <FfmpegHelp action="speed" />
          )}
        </div>
      </details>
    </>
  );
}
