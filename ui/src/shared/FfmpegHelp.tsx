import { useState } from "react";
import { openFfmpegInstallHelp } from "../hostCommands";
import { ffmpegGuideFallback } from "./downloadPage";
import "./shared.css";

export type FfmpegHelpAction = "scan" | "speed" | "scanFallback" | "audio" | "playback";

export const ffmpegHintTexts: Record<FfmpegHelpAction, string> = {
  scan: "Scanning this file requires FFmpeg.",
  speed: "FFmpeg can speed up scans. Automatic mode selects it when available.",
  scanFallback: "Try scanning this file in compatibility mode with FFmpeg.",
  audio: "FFmpeg can check additional audio formats and track layouts.",
  playback: "Making a playback copy requires FFmpeg.",
};

export function FfmpegHelp({ action }: { action: FfmpegHelpAction }) {
  const [openFailed, setOpenFailed] = useState(false);

  async function openGuide() {
    try {
      await openFfmpegInstallHelp();
      setOpenFailed(false);
    } catch {
      setOpenFailed(true);
    }
  }

  return (
    <div className="ffmpeg-help">
      <p className="muted">{`${ffmpegHintTexts[action]} Install it, then reopen Moravel QC.`}</p>
      <button type="button" className="secondary" onClick={() => void openGuide()}>
        Install FFmpeg
      </button>
      {openFailed && (
        <p className="error" role="alert">
          {ffmpegGuideFallback()}
        </p>
      )}
    </div>
  );
}
