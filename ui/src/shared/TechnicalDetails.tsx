import "./shared.css";

export function TechnicalDetails({ detail }: { detail: string }) {
  return (
    <details className="technical-details">
      <summary>Technical details</summary>
      <pre>{detail}</pre>
    </details>
  );
}
