import { memo } from "react";
import type { ScanPhase } from "./timelineModel";

interface ScanPhasesProps {
  phases: ScanPhase[];
  isScanning: boolean;
  audioPhase: boolean;
  meterValue: number | null;
}

export const ScanPhases = memo(function ScanPhases({ phases, isScanning, audioPhase, meterValue }: ScanPhasesProps) {
  return (
    <ol className="scan-phases" aria-label="Scan phases">
      {phases.map((phase) => (
        <li
          key={phase.label}
          className="scan-phase"
          data-current={phase.current ? "" : undefined}
          aria-current={isScanning && phase.current ? "step" : undefined}
        >
          <div className="scan-phase-label">
            <strong>{phase.label}</strong>
            <span className="scan-phase-detail">{phase.complete ? "Complete" : phase.detail}</span>
          </div>
          {phase.current ? (
            <progress
              className="scan-phase-meter"
              aria-label={audioPhase ? "Audio scan progress along the movie timeline" : "Picture scan progress"}
              max={100}
              // Without a running scan the bar stays empty, also after a cancelled one;
              // a running scan without a value shows stripes.
              value={isScanning ? (meterValue ?? undefined) : 0}
            />
          ) : (
            <div className="scan-phase-meter" data-complete={phase.complete ? "" : undefined} />
          )}
        </li>
      ))}
    </ol>
  );
});
