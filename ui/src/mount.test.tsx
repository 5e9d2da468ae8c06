import { act, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { mount } from "./mount";

describe("mount", () => {
  it("stops at once when the root element is missing", () => {
    const doc = document.implementation.createHTMLDocument("empty");
    expect(() => mount(doc)).toThrow(/root element is missing/);
  });

  it("renders the page root into #root", async () => {
    const element = document.createElement("div");
    element.id = "root";
    document.body.append(element);
    const root = mount();
    expect(await screen.findByRole("heading", { name: "Movie inspector" })).toBeInTheDocument();
    expect(screen.getByText("Drop a MOV, MP4, or M4V here, or choose Open movie.")).toBeInTheDocument();
    act(() => root.unmount());
    element.remove();
  });
});
