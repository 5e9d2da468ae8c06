import type { ReactNode } from "react";
import "./shared.css";

// One term and its description in a facts list; only an absent value becomes a dash.
export function Field({ label, value }: { label: string; value?: ReactNode }) {
  return (
    <div className="field">
      <dt>{label}</dt>
      <dd>{value === null || value === undefined ? "—" : value}</dd>
    </div>
  );
}
