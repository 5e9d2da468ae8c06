import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "../test/fakeShell";
import { LegalDialog } from "./LegalDialog";
import type { NoticesFile } from "./notices";

const notices: NoticesFile = {
  web: [
    { name: "react", version: "19.3.1", license: "MIT", notices: ["aaaaaaaaaaaa"] },
    { name: "scheduler", version: "", license: "MIT", notices: ["aaaaaaaaaaaa"], standardText: true },
  ],
  application: [
    {
      name: "faad2",
      version: "2.10.1",
      license: "GPL-2.0-or-later",
      repository: "https://example.invalid/faad2",
      notices: ["bbbbbbbbbbbb"],
      fromRepository: true,
    },
  ],
  texts: { aaaaaaaaaaaa: "MIT License text", bbbbbbbbbbbb: "GNU GENERAL PUBLIC LICENSE" },
};

beforeAll(() => {
  // jsdom has the element but not its modal behaviour.
  HTMLDialogElement.prototype.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close = function close(this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
});

let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  fetchMock = vi.fn(async () => new Response(JSON.stringify(notices), { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function openDialog() {
  await waitFor(() => expect(fakeShell.listenerCount("qc-third-party-licenses")).toBe(1));
  act(() => fakeShell.emit("qc-third-party-licenses"));
  return screen.getByRole("dialog", { name: "Legal" });
}

describe("LegalDialog", () => {
  it("opens once on the event, loads the notices once and closes with × and Escape", async () => {
    const user = userEvent.setup();
    render(<LegalDialog />);
    const dialog = await openDialog();
    act(() => fakeShell.emit("qc-third-party-licenses"));
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(within(dialog).getByRole("heading", { name: "Terms of use" })).toBeInTheDocument();
    expect(within(dialog).getByRole("heading", { name: "10. Contact" })).toBeInTheDocument();
    expect(await within(dialog).findByRole("heading", { name: "In the window (2)" })).toBeInTheDocument();
    expect(within(dialog).getByRole("heading", { name: "In the app (1)" })).toBeInTheDocument();

    await user.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(dialog).not.toHaveAttribute("open");
    await openDialog();
    await user.keyboard("{Escape}");
    expect(dialog).not.toHaveAttribute("open");
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("searches by licence and keeps the search across closing", async () => {
    const user = userEvent.setup();
    render(<LegalDialog />);
    const dialog = await openDialog();
    const search = await within(dialog).findByRole("searchbox", { name: "Search packages" });
    expect(search).toHaveAttribute("placeholder", "Search 3 packages by name or license");
    await user.type(search, "gpl");
    expect(within(dialog).queryByRole("heading", { name: /In the window/ })).toBeNull();
    expect(within(dialog).getByRole("heading", { name: "In the app (1)" })).toBeInTheDocument();
    expect(within(dialog).getByText("faad2")).toBeInTheDocument();
    expect(within(dialog).getByLabelText("faad2 license text")).toHaveTextContent("GNU GENERAL PUBLIC LICENSE");
    expect(
      within(dialog).getByText("The package does not include a license file; this is its source repository’s."),
    ).toBeInTheDocument();

    await user.clear(search);
    await user.type(search, "nothing");
    expect(within(dialog).getByText("No package matches “nothing”.")).toBeInTheDocument();
    expect(within(dialog).queryByRole("heading", { name: /In the/ })).toBeNull();

    await user.click(within(dialog).getByRole("button", { name: "Close" }));
    await openDialog();
    expect(within(dialog).getByRole("searchbox", { name: "Search packages" })).toHaveValue("nothing");
  });

  it("shows no version element for an empty version", async () => {
    render(<LegalDialog />);
    const dialog = await openDialog();
    const item = (await within(dialog).findByText("scheduler")).closest("summary") as HTMLElement;
    expect(item.querySelector(".legal-package-version")).toBeNull();
  });

  it("says the list is missing when the file is not served, with one console error", async () => {
    fetchMock.mockResolvedValue(new Response("not found", { status: 404 }));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<LegalDialog />);
    const dialog = await openDialog();
    expect(
      await within(dialog).findByText(
        "The list is written when the app is built, so this copy does not have it. Installed copies of Moravel QC do.",
      ),
    ).toBeInTheDocument();
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0][0]).toBe("qc: could not load third-party notices");
    expect(String(log.mock.calls[0][1])).toContain("notices: HTTP 404");
  });

  it("loads again after closing during a load", async () => {
    const user = userEvent.setup();
    let resolveFirst: (r: Response) => void = () => {};
    fetchMock.mockImplementationOnce(() => new Promise<Response>((resolve) => (resolveFirst = resolve)));
    render(<LegalDialog />);
    const dialog = await openDialog();
    expect(within(dialog).getByText("Loading…")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Close" }));
    await act(async () => resolveFirst(new Response(JSON.stringify(notices), { status: 200 })));
    await openDialog();
    expect(await within(dialog).findByRole("heading", { name: "In the app (1)" })).toBeInTheDocument();
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("logs and never opens when the listener cannot be made", async () => {
    fakeShell.listenFailure.set("qc-third-party-licenses", "no bridge");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<LegalDialog />);
    await waitFor(() => expect(log).toHaveBeenCalledWith("Could not open QC’s Legal dialog", "no bridge"));
  });
});
