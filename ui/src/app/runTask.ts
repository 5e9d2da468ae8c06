import { errorText } from "../shell";
import { failureOf, type Failure } from "./pageState";

export type TaskAction =
  | { type: "taskStarted"; task: "sampling" | "exporting" | "preparingPlayback" }
  | { type: "failed"; failure: Failure }
  | { type: "taskEnded" };

type Dispatch = (action: TaskAction) => void;

// What a failure shows: the task's sentence, the host's text under Technical details.
export function reportFailure(dispatch: Dispatch, sentence: string): (error: unknown) => void {
  return (error) => dispatch({ type: "failed", failure: failureOf(sentence, errorText(error)) });
}

// The task shows while it runs; its failure replaces the last one.
export async function runTask(
  dispatch: Dispatch,
  task: "sampling" | "exporting" | "preparingPlayback",
  failureSentence: string,
  work: () => Promise<void>,
): Promise<void> {
  dispatch({ type: "taskStarted", task });
  try {
    await work();
  } catch (error) {
    reportFailure(dispatch, failureSentence)(error);
  } finally {
    dispatch({ type: "taskEnded" });
  }
}
