import { FfmpegHelp } from "../shared/FfmpegHelp";
import { TechnicalDetails } from "../shared/TechnicalDetails";
import { useScrolledIntoView } from "../shared/useScrolledIntoView";
import type { Failure } from "./pageState";

export function FailurePanel({ failure }: { failure: Failure }) {
  const panel = useScrolledIntoView<HTMLElement>(failure);
  return (
    <section className="panel error-panel" ref={panel}>
      <p className="error" role="alert">
        {failure.message}
      </p>
      {failure.detail !== "" && <TechnicalDetails detail={failure.detail} />}
      {failure.tryFfmpeg && <FfmpegHelp action="scanFallback" />}
    </section>
  );
}
