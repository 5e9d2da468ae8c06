import type { Interruption, Task } from "./pageState";

export interface ScanButtonProps {
  task: Task | null;
  busy: boolean;
  canScan: boolean;
  interruption: Interruption | null;
  onScan(): void;
  onStop(): void;
}

// "Marked unavailable" stays focusable: aria-disabled instead of disabled.
export function ScanButton({ task, busy, canScan, interruption, onScan, onStop }: ScanButtonProps) {
  if (task === "scanning") {
    const stopping = interruption === "stopping";
    return (
      <button
        type="button"
        className="secondary"
        aria-disabled={stopping || undefined}
        onClick={() => {
          if (!stopping) onStop();
        }}
      >
        Cancel scan
      </button>
    );
  }
  if (task === "identifying") {
    return (
      <button type="button" aria-disabled="true">
        Scan movie
      </button>
    );
  }
  return (
    <button type="button" disabled={busy || !canScan} onClick={onScan}>
      Scan movie
    </button>
  );
}
