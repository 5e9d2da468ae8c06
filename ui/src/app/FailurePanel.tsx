import { FfmpegHelp } from "../shared/FfmpegHelp";
import { TechnicalDetails } from "../shared/TechnicalDetails";
import type { Failure } from "./pageState";

export function FailurePanel({ failure }: { failure: Failure }) {
  return (
    <section className="panel error-panel">
      <p className="error" role="alert">
        {failure.message}
      </p>
      {failure.detail !== "" && <TechnicalDetails detail={failure.detail} />}
      {failure.tryFfmpeg && <FfmpegHelp action="scanFallback" />}
    </section>
  );
}
