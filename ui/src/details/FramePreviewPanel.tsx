import { formatElapsed } from "../review/formatElapsed";
import { TechnicalDetails } from "../shared/TechnicalDetails";
import type { AudioTrack, VideoTrack } from "../types";
import { SamplePreview } from "./SamplePreview";
import "./details.css";

export interface FramePreviewPanelProps {
  video: VideoTrack;
  audio: readonly AudioTrack[];
  busy: boolean;
  sampling: boolean;
  onPreview: () => void;
}

function AudioSampleLine({ track }: { track: AudioTrack }) {
  const sample = track.sample;
  if (sample === null) return null;
  if ("Err" in sample) {
    return (
      <div className="audio-sample">
        <p className="error">The audio sample is unavailable.</p>
        <TechnicalDetails detail={sample.Err} />
      </div>
    );
  }
  const peaks = sample.Ok.peaks.map((peak) => peak.toFixed(4)).join(" / ");
  return (
    <p className="muted audio-sample">
      {`Audio sample at ${formatElapsed(sample.Ok.mediaSeconds)} · Channel peaks ${peaks}`}
    </p>
  );
}

export function FramePreviewPanel({ video, audio, busy, sampling, onPreview }: FramePreviewPanelProps) {
  const ready = video.samples.filter((sample) => "Ok" in sample.outcome).length;
  return (
    <section className="frame-preview" aria-labelledby="frame-preview-heading">
      <div className="frame-preview-header">
        <div>
          <h3 id="frame-preview-heading">Frame preview</h3>
          <p className="muted">Shows up to three stills for a quick look at the picture.</p>
        </div>
        <button type="button" className="secondary" disabled={busy} onClick={onPreview}>
          Preview frames
        </button>
      </div>
      {sampling && (
        <p className="status" role="status">
          Preparing previews…
        </p>
      )}
      {video.samples.length > 0 && (
        <>
          <p className="muted">{`${ready} of ${video.samples.length} previews ready`}</p>
          <div className="stills">
            {video.samples.map((sample, index) => (
              <SamplePreview key={index} sample={sample} />
            ))}
          </div>
        </>
      )}
      {audio.map((track) => (
        <AudioSampleLine key={track.trackNumber} track={track} />
      ))}
    </section>
  );
}
