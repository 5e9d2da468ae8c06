import * as host from "../hostCommands";
import type { Inspection } from "../types";

export type PreviewAction = { type: "samplesInspected"; inspection: Inspection };

// The inspection again, now with its sample frames and sound samples.
export async function previewFrames(dispatch: (action: PreviewAction) => void): Promise<void> {
  dispatch({ type: "samplesInspected", inspection: await host.inspectSamples() });
}
