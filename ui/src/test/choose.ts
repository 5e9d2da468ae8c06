import { act } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

// Presses a finding row or marker and waits for the choice, which follows the pressed row a
// frame later.
export async function choose(element: Element): Promise<void> {
  await userEvent.click(element);
  await act(
    () =>
      new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))),
  );
}
