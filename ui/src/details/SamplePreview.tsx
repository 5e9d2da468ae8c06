import { formatElapsed } from "../review/formatElapsed";
import { Field } from "../shared/Field";
import { TechnicalDetails } from "../shared/TechnicalDetails";
import type { FrameSample } from "../types";
import "./details.css";

export function SamplePreview({ sample }: { sample: FrameSample }) {
  if ("Err" in sample.outcome) {
    return (
      <div className="still still-failed">
        <strong>{formatElapsed(sample.targetSeconds)}</strong>
        <p>The frame preview is unavailable.</p>
        <TechnicalDetails detail={sample.outcome.Err} />
      </div>
    );
  }
  const frame = sample.outcome.Ok;
  const at = formatElapsed(frame.mediaSeconds);
  return (
    <figure className="still">
      <img src={frame.preview} alt={`Decoded frame at ${at}`} />
      <figcaption>
        <div className="still-title">
          <strong>{at}</strong>
          <span>{`Frame ${frame.frameNumber.toLocaleString()}`}</span>
        </div>
        <dl className="facts still-facts">
          <Field label="Decoded size" value={`${frame.width} × ${frame.height}`} />
          <Field label="Output" value={`${frame.chroma} · ${frame.outputBits}-bit`} />
          <Field label="Luma min–max" value={`${frame.lumaMin}–${frame.lumaMax}`} />
          <Field label="Decode" value={`${frame.decodeMs} ms`} />
          <Field label="Colour codes (P/T/M)" value={frame.colorCodes.join(" / ")} />
        </dl>
      </figcaption>
    </figure>
  );
}
