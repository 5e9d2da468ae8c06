import { Component, type ReactNode } from "react";
import { errorText } from "../shell";
import { FailurePanel } from "./FailurePanel";
import { failureOf, failureSentences, type Failure } from "./pageState";

// A render that throws would otherwise leave the window blank, with nothing to report.
export class PageErrorBoundary extends Component<{ children: ReactNode }, { failure: Failure | null }> {
  state: { failure: Failure | null } = { failure: null };

  static getDerivedStateFromError(error: unknown): { failure: Failure } {
    return { failure: failureOf(failureSentences.page, errorText(error)) };
  }

  render() {
    if (this.state.failure === null) return this.props.children;
    return (
      <main>
        <FailurePanel failure={this.state.failure} />
      </main>
    );
  }
}
