import { formatIntegratedLoudness } from "../delivery/formatIntegratedLoudness";
import { formatTruePeak } from "../delivery/formatTruePeak";
import { audioTrackLabel } from "../review/findingText";
import { FfmpegHelp } from "../shared/FfmpegHelp";
import type { AudioReport } from "../types";
import { coverageLine } from "./timelineModel";

interface AudioCoverageProps {
  audio: AudioReport;
  ffmpegAvailable: boolean;
}

export function AudioCoverage({ audio, ffmpegAvailable }: AudioCoverageProps) {
  const measured = audio.measurements.length > 0;
  return (
    <details className="audio-results-details">
      <summary id="audio-measurements-heading">{measured ? "Audio measurements" : "Audio coverage"}</summary>
      <p className="muted">{coverageLine(audio)}</p>
      {measured && (
        <table className="audio-measurements" aria-labelledby="audio-measurements-heading">
          <thead>
            <tr>
              <th scope="col">Track</th>
              <th scope="col">Integrated loudness</th>
              <th scope="col">True peak</th>
            </tr>
          </thead>
          <tbody>
            {audio.measurements.map((measurement) => (
              <tr key={measurement.trackNumber}>
                <th scope="row">{audioTrackLabel(measurement.trackNumber)}</th>
                <td>{formatIntegratedLoudness(measurement.integratedLoudness, 1)}</td>
                <td>{formatTruePeak(measurement.truePeakDbtp, 1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {audio.skippedTracks.map((skipped) => (
        <div key={skipped.trackNumber} className="audio-skipped">
          <p className="muted">
            {`${audioTrackLabel(skipped.trackNumber)} skipped · ${
              skipped.reason === "requiresFfmpeg" ? "requires FFmpeg" : "could not decode"
            }`}
          </p>
          {skipped.reason === "readFailed" && (
            <details className="diagnostic-details">
              <summary>Audio diagnostic details</summary>
              <pre>{skipped.detail}</pre>
            </details>
          )}
        </div>
      ))}
      {audio.skippedTracks.length > 0 && !ffmpegAvailable && <FfmpegHelp action="audio" />}
    </details>
  );
}
