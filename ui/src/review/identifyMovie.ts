import * as host from "../hostCommands";
import { Channel, errorText } from "../shell";
import { reviewWarnings } from "./reviewSteps";

export type IdentificationAction =
  { type: "identificationStarted" } | { type: "identificationProgressed"; percent: number };

// The fingerprint that files the choices, or why there is none: a skipped or failed
// identification leaves the choices to this session.
export async function identifyMovie(
  dispatch: (action: IdentificationAction) => void,
): Promise<{ fingerprint: string | null; warning: string | null }> {
  dispatch({ type: "identificationStarted" });
  const channel = new Channel<number>((percent) => dispatch({ type: "identificationProgressed", percent }));
  try {
    const reply = await host.identifyMovie(channel);
    if (reply === null) return { fingerprint: null, warning: reviewWarnings.sessionOnly };
    return { fingerprint: reply, warning: null };
  } catch (error) {
    return { fingerprint: null, warning: reviewWarnings.identifyFailed + errorText(error) };
  } finally {
    channel.close();
  }
}
