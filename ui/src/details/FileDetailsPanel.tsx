import { describePictureValue } from "../delivery/describePictureValue";
import { pictureMetadataFields } from "../delivery/pictureMetadataFields";
import { formatElapsed } from "../review/formatElapsed";
import { disclosureToggle } from "../shared/disclosureToggle";
import { Field } from "../shared/Field";
import { formatBytes } from "../shared/formatBytes";
import "../shared/disclosure.css";
import type { AudioTrack, Inspection, VideoTrack } from "../types";
import "./details.css";

export interface FileDetailsPanelProps {
  inspection: Inspection;
  expanded: boolean;
  onExpandedChange: (open: boolean) => void;
}

function VideoFacts({ video }: { video: VideoTrack }) {
  const hasSize = video.width !== null && video.height !== null && video.width > 0 && video.height > 0;
  return (
    <dl className="facts track-facts">
      <Field label="Codec" value={video.profile ?? video.fourcc} />
      <Field label="Codec ID" value={video.fourcc} />
      <Field label="Resolution" value={hasSize ? `${video.width} × ${video.height}` : null} />
      <Field label="Frame rate" value={video.averageFps === null ? null : `${video.averageFps.toFixed(3)} fps`} />
      <Field label="Frames" value={video.frameCount.toLocaleString()} />
      {pictureMetadataFields.map((field) => {
        const value = describePictureValue(field.key, video.picture);
        return value === null ? null : <Field key={field.key} label={field.label} value={value} />;
      })}
      <Field label="Timecode track" value={video.hasTimecode ? "Present" : "Absent"} />
    </dl>
  );
}

function AudioFacts({ track, titled }: { track: AudioTrack; titled: boolean }) {
  return (
    <div className="audio-group">
      {titled && <h4>{`Track ${track.trackNumber}`}</h4>}
      <dl className="facts track-facts">
        <Field label="Codec" value={track.codec === "aac" ? "AAC" : track.codec} />
        <Field label="Sample rate" value={track.sampleRate ? `${track.sampleRate.toLocaleString()} Hz` : null} />
        <Field label="Channels" value={track.channels} />
        <Field label="Layout" value={track.layout} />
      </dl>
    </div>
  );
}

export function FileDetailsPanel({ inspection, expanded, onExpandedChange }: FileDetailsPanelProps) {
  const { fileName, video, audio } = inspection;
  return (
    <section className="panel file-details" aria-labelledby="file-details-heading">
      <details className="report-disclosure" open={expanded} onToggle={disclosureToggle(expanded, onExpandedChange)}>
        <summary>
          <span id="file-details-heading">File details</span>
          {!expanded && <span className="collapsed-detail">{fileName}</span>}
        </summary>
        <div className="report-disclosure-body">
          <dl className="facts file-facts">
            <Field label="Filename" value={<h2>{fileName}</h2>} />
            <Field label="Size" value={formatBytes(inspection.fileBytes)} />
            <Field
              label="Duration"
              value={inspection.durationSeconds === null ? null : formatElapsed(inspection.durationSeconds)}
            />
            <Field label="Container" value={inspection.brand === "qt" ? "QuickTime (MOV)" : inspection.brand} />
            <Field label="Info" value={`Opened in ${inspection.elapsedMs.toLocaleString()} ms`} />
          </dl>
          <div className="track-block" role="group" aria-labelledby="file-details-video">
            <h3 id="file-details-video">Video</h3>
            {video ? <VideoFacts video={video} /> : <p className="muted">No video track found.</p>}
          </div>
          <div className="track-block" role="group" aria-labelledby="file-details-audio">
            <h3 id="file-details-audio">Audio</h3>
            {audio.length > 0 ? (
              <div className="audio-groups">
                {audio.map((track) => (
                  <AudioFacts key={track.trackNumber} track={track} titled={audio.length > 1} />
                ))}
              </div>
            ) : (
              <p className="muted">No audio tracks found.</p>
            )}
          </div>
        </div>
      </details>
    </section>
  );
}
