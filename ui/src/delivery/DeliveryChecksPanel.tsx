import type { ChangeEvent } from "react";
import { disclosureToggle } from "../shared/disclosureToggle";
import "../shared/disclosure.css";
import type { AudioTrack } from "../types";
import type { DeliverySettings } from "./defaultDeliverySettings";
import { presetDefaults } from "./defaultDeliverySettings";
import { describeAudioTrackLayout } from "./describeAudioTrackLayout";
import type { DeliveryResult } from "./evaluateDelivery";
import { formatFrameSize } from "./formatFrameSize";
import { pictureMetadataFields } from "./pictureMetadataFields";
import {
  audioLayoutLabels,
  codecRequirements,
  customLoudnessFields,
  deliveryStatusLabels,
  frameSizePresets,
  labelOf,
  loudnessTargetLabels,
  presetLabels,
  type AudioLayoutKey,
  type CodecKey,
  type LoudnessKey,
  type PresetKey,
  type SizeKey,
} from "./requirements";
import "./delivery.css";

export interface DeliveryChecksPanelProps {
  settings: DeliverySettings;
  result: DeliveryResult;
  audioTracks: readonly AudioTrack[];
  expanded: boolean;
  onExpandedChange: (open: boolean) => void;
  onSettingsChange: (settings: DeliverySettings) => void;
}

const presetNotes: Partial<Record<PresetKey, string>> = {
  dcp: "Compare this source movie with your mastering target. The finished DCP needs its own package check.",
  festival: "Use the festival’s delivery instructions to confirm its requirements.",
};

function collapsedSummary(settings: DeliverySettings): string {
  const parts: string[] = [];
  if (settings.preset !== "off") parts.push(labelOf(presetLabels, settings.preset));
  if (settings.loudness !== "off") parts.push(labelOf(loudnessTargetLabels, settings.loudness));
  return parts.join(" · ");
}

export function DeliveryChecksPanel({
  settings,
  result,
  audioTracks,
  expanded,
  onExpandedChange,
  onSettingsChange,
}: DeliveryChecksPanelProps) {
  const change = (patch: Partial<DeliverySettings>) => onSettingsChange({ ...settings, ...patch });
  const text = (key: keyof DeliverySettings) => (event: ChangeEvent<HTMLInputElement>) =>
    change({ [key]: event.target.value });

  const withPreset = settings.preset !== "off";
  const summary = collapsedSummary(settings);
  const showTrackChoice =
    audioTracks.length >= 2 && ((withPreset && settings.audioLayout !== "any") || settings.loudness !== "off");

  return (
    <section className="panel delivery-checks" aria-labelledby="delivery-heading">
      <details className="report-disclosure" open={expanded} onToggle={disclosureToggle(expanded, onExpandedChange)}>
        <summary>
          <h2 id="delivery-heading">Delivery checks</h2>
          {!expanded && summary !== "" && <span className="collapsed-detail">{summary}</span>}
        </summary>
        <div className="report-disclosure-body">
          <div className="panel-header">
            <label>
              Preset
              <select
                value={settings.preset}
                onChange={(event) => change(presetDefaults(event.target.value as PresetKey))}
              >
                {presetLabels.map((preset) => (
                  <option key={preset.key} value={preset.key}>
                    {preset.label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          {presetNotes[settings.preset] && <p className="muted">{presetNotes[settings.preset]}</p>}

          <div className="delivery-options">
            {withPreset && settings.preset !== "festival" && (
              <label>
                Expected source codec
                <select value={settings.codec} onChange={(event) => change({ codec: event.target.value as CodecKey })}>
                  {codecRequirements.map((codec) => (
                    <option key={codec.key} value={codec.key}>
                      {codec.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {withPreset && (
              <label>
                {settings.preset === "dcp" ? "Target frame size" : "Expected frame size"}
                <select value={settings.size} onChange={(event) => change({ size: event.target.value as SizeKey })}>
                  <option value="any">Any frame size</option>
                  {frameSizePresets.map((size) => (
                    <option key={size.key} value={size.key}>
                      {`${size.label} · ${formatFrameSize(size.width, size.height)}`}
                    </option>
                  ))}
                  <option value="custom">Custom frame size</option>
                </select>
              </label>
            )}
            {withPreset && settings.size === "custom" && (
              <>
                <label>
                  Width (pixels)
                  <input type="number" min={1} step={1} value={settings.width} onChange={text("width")} />
                </label>
                <label>
                  Height (pixels)
                  <input type="number" min={1} step={1} value={settings.height} onChange={text("height")} />
                </label>
              </>
            )}
            {withPreset && (
              <label>
                Expected audio layout
                <select
                  value={settings.audioLayout}
                  onChange={(event) => change({ audioLayout: event.target.value as AudioLayoutKey })}
                >
                  {audioLayoutLabels.map((layout) => (
                    <option key={layout.key} value={layout.key}>
                      {layout.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <label>
              Loudness target
              <select
                value={settings.loudness}
                onChange={(event) => change({ loudness: event.target.value as LoudnessKey })}
              >
                {loudnessTargetLabels.map((target) => (
                  <option key={target.key} value={target.key}>
                    {target.label}
                  </option>
                ))}
              </select>
            </label>
            {settings.loudness === "custom" &&
              customLoudnessFields.map((field) => (
                <label key={field.key}>
                  {field.label}
                  <input
                    type="number"
                    step="any"
                    min={field.min ?? undefined}
                    value={settings[field.key]}
                    onChange={text(field.key)}
                  />
                </label>
              ))}
            {showTrackChoice && (
              <label>
                Delivery audio track
                <select
                  value={settings.audioTrack === null ? "" : String(settings.audioTrack)}
                  onChange={(event) =>
                    change({ audioTrack: event.target.value === "" ? null : Number(event.target.value) })
                  }
                >
                  <option value="">Select a track</option>
                  {audioTracks.map((track) => (
                    <option key={track.trackNumber} value={String(track.trackNumber)}>
                      {`Track ${track.trackNumber} · ${describeAudioTrackLayout(track)}`}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </div>

          {withPreset && (
            <details className="picture-requirements">
              <summary>Picture requirements</summary>
              <p className="muted">
                These checks use the file’s metadata. Missing or conflicting values appear as couldn’t verify.
              </p>
              <div className="delivery-options">
                {pictureMetadataFields.map((field) => (
                  <label key={field.key}>
                    {`Expected ${field.label.toLowerCase()}`}
                    <select
                      value={settings.picture[field.key] ?? ""}
                      onChange={(event) =>
                        change({ picture: { ...settings.picture, [field.key]: event.target.value } })
                      }
                    >
                      <option value="">Any</option>
                      {field.values.map((value) => (
                        <option key={value.value} value={value.value}>
                          {value.label}
                        </option>
                      ))}
                    </select>
                  </label>
                ))}
              </div>
            </details>
          )}

          {result.rows.length > 0 && (
            <table className="delivery-table" aria-label="Delivery check results">
              <thead>
                <tr>
                  <th scope="col">Check</th>
                  <th scope="col">In this file</th>
                  <th scope="col">Expected</th>
                  <th scope="col">Result</th>
                </tr>
              </thead>
              <tbody>
                {result.rows.map((row) => (
                  <tr key={row.label}>
                    <th scope="row">{row.label}</th>
                    <td>{row.actual}</td>
                    <td>{row.expected}</td>
                    <td className={`delivery-${row.status}`}>{deliveryStatusLabels[row.status]}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      </details>
    </section>
  );
}
