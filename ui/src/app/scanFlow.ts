import * as host from "../hostCommands";
import type { ReviewChoices } from "../review/useReviewChoices";
import { Channel, errorText } from "../shell";
import type { ScanProgress } from "../types";
import { framePaced } from "./framePaced";
import { bothMethods, canScan, failureOf, scanFailureSentence } from "./pageState";
import type { PageStore } from "./pageStore";

// The scan, then the fingerprint and the stored choices for its findings.
export async function startScan(store: PageStore, choices: ReviewChoices): Promise<void> {
  const { opened, lastReport, scanMethod: method } = store.get();
  if (opened === null || !canScan(opened)) return;
  const { dispatch } = store;
  const hadReport = lastReport !== null;
  dispatch({ type: "scanStarted" });
  const paced = framePaced<ScanProgress>((progress) => dispatch({ type: "scanProgressed", progress }));
  const channel = new Channel<ScanProgress>(paced.push);
  const endProgress = () => {
    channel.close();
    paced.flush();
  };
  try {
    const reply = await host.scanMovie(method, channel);
    endProgress();
    dispatch({ type: "scanReplied", report: reply && reply.report });
    if (reply !== null) await choices.remember(reply);
  } catch (error) {
    const sentence = scanFailureSentence(bothMethods(opened), method, hadReport);
    dispatch({ type: "scanFailed", failure: failureOf(sentence, errorText(error), !opened.ffmpegAvailable) });
  } finally {
    endProgress();
    dispatch({ type: "scanEnded" });
  }
}

// Stops the scan or the identification after it.
export async function stopScan(dispatch: PageStore["dispatch"]): Promise<void> {
  dispatch({ type: "stopRequested" });
  try {
    if (!(await host.cancelScan())) dispatch({ type: "stopFoundNothing" });
  } catch (error) {
    dispatch({ type: "stopFailed", detail: errorText(error) });
  }
}
