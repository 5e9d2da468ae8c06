import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "./test/fakeShell";
import { opened } from "./test/fixtures";
import { mount } from "./mount";

// Lets a test make a panel fail to draw; otherwise the real one runs.
const panelFault = vi.hoisted(() => ({ error: null as Error | null }));
vi.mock("./details/FileDetailsPanel", async (importOriginal) => {
  const real = await importOriginal<typeof import("./details/FileDetailsPanel")>();
  return {
    ...real,
    FileDetailsPanel: (props: Parameters<typeof real.FileDetailsPanel>[0]) => {
      if (panelFault.error) throw panelFault.error;
      return <real.FileDetailsPanel {...props} />;
    },
  };
});

afterEach(() => {
  panelFault.error = null;
});

function rootElement() {
  const element = document.createElement("div");
  element.id = "root";
  document.body.append(element);
  return element;
}

describe("mount", () => {
  it("stops at once when the root element is missing", () => {
    const doc = document.implementation.createHTMLDocument("empty");
    expect(() => mount(doc)).toThrow(/root element is missing/);
  });

  it("renders the page root into #root", async () => {
    const element = rootElement();
    const root = mount();
    expect(await screen.findByRole("heading", { name: "Movie inspector" })).toBeInTheDocument();
    expect(screen.getByText("Drop a MOV, MP4, or M4V here, or choose Open movie.")).toBeInTheDocument();
    act(() => root.unmount());
    element.remove();
  });

  it("a render that throws shows the failure with its text instead of a blank window", async () => {
    panelFault.error = new TypeError("The details panel met a track it cannot draw.");
    fakeShell.on("open_movie", () => opened());
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const element = rootElement();
    const root = mount();
    await userEvent.click(await screen.findByRole("button", { name: "Open movie…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Couldn’t show this window. Reopen Moravel QC to continue.",
    );
    expect(screen.getByText("Technical details")).toBeInTheDocument();
    expect(screen.getByText(/The details panel met a track it cannot draw\./)).toBeInTheDocument();
    act(() => root.unmount());
    element.remove();
    logged.mockRestore();
  });
});
