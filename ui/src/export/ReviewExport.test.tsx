import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ReviewExport } from "./ReviewExport";

describe("ReviewExport", () => {
  afterEach(() => {
    delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });

  it("brings the saved status into view when it appears, and only then", () => {
    const scrolled: Element[] = [];
    HTMLElement.prototype.scrollIntoView = vi.fn(function (this: HTMLElement) {
      scrolled.push(this);
    });
    const props = { busy: false, exporting: false, onExport: () => {} };
    const { rerender } = render(<ReviewExport {...props} exportStatus={null} />);
    rerender(<ReviewExport {...props} exporting busy exportStatus={null} />);
    expect(scrolled).toEqual([]);

    rerender(<ReviewExport {...props} exportStatus="Markdown review saved." />);
    expect(scrolled).toEqual([screen.getByRole("status")]);
    expect(screen.getByRole("status").textContent).toBe("Markdown review saved.");
  });
});
