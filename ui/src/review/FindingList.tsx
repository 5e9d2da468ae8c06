import { memo, useLayoutEffect, useMemo, useRef, type MouseEvent } from "react";
import type { Finding } from "../types";
import type { FindingEntry } from "./findingEntry";
import { findingKey } from "./findingKey";
import { createRow, rowButton, setRowChoice } from "./findingRows";
import type { ReviewChoice, ReviewMap } from "./findingText";
import type { SelectionStore } from "./selectionStore";

// Longer lists scroll inside the group.
const SCROLL_AFTER = 12;

interface FindingListProps {
  label: string;
  entries: readonly FindingEntry[];
  review: ReviewMap;
  selection: SelectionStore;
  onSelect(index: number, finding: Finding): void;
}

// Rows in runs of this many, each run a box of its own: the page decides for a run, not for
// every row, whether it is on screen.
const ROWS_PER_RUN = 20;

interface BuiltRows {
  items: HTMLElement[];
  choices: (ReviewChoice | undefined)[];
  positions: Map<Element, number>;
  pressed: number;
}

// The list element is React's; its rows are built and kept in the DOM (findingRows), once per
// report. A pressed row shows so at once, in the frame of the press; the rest of the choice may
// come a frame later.
export const FindingList = memo(function FindingList({
  label,
  entries,
  review,
  selection,
  onSelect,
}: FindingListProps) {
  const list = useRef<HTMLOListElement>(null);
  const built = useRef<BuiltRows | null>(null);
  // Worked out once per report, not for every review change.
  const keys = useMemo(() => entries.map(({ finding }) => findingKey(finding)), [entries]);

  useLayoutEffect(() => {
    const element = list.current!;
    const document = element.ownerDocument;
    const rows: BuiltRows = { items: [], choices: [], positions: new Map(), pressed: -1 };
    const runs = [];
    for (let start = 0; start < entries.length; start += ROWS_PER_RUN) {
      const end = Math.min(entries.length, start + ROWS_PER_RUN);
      const run = document.createElement("li");
      run.className = "finding-run";
      // Not an item itself: the list's items are its rows.
      run.setAttribute("role", "none");
      // The run's height before it is first laid out, worked out in the style sheet.
      run.style.setProperty("--finding-run-rows", String(end - start));
      for (let position = start; position < end; position++) {
        const item = createRow(document, entries[position].finding);
        rows.items.push(item);
        rows.choices.push(undefined);
        rows.positions.set(rowButton(item), position);
        run.append(item);
      }
      runs.push(run);
    }
    element.replaceChildren(...runs);
    built.current = rows;
    return () => {
      built.current = null;
      element.replaceChildren();
    };
  }, [entries, keys]);

  // Also right after each build, which leaves every row unreviewed.
  useLayoutEffect(() => {
    const rows = built.current!;
    for (let position = 0; position < keys.length; position++) {
      const choice = review.get(keys[position]);
      if (choice === rows.choices[position]) continue;
      rows.choices[position] = choice;
      setRowChoice(rows.items[position], entries[position].finding, choice);
    }
  }, [review, keys, entries]);

  useLayoutEffect(() => {
    const press = () => {
      const rows = built.current!;
      const selected = selection.get();
      const position = selected === null ? -1 : entries.findIndex((entry) => entry.index === selected);
      if (position === rows.pressed) return;
      if (rows.pressed >= 0) rowButton(rows.items[rows.pressed]).setAttribute("aria-pressed", "false");
      if (position >= 0) rowButton(rows.items[position]).setAttribute("aria-pressed", "true");
      rows.pressed = position;
    };
    press();
    return selection.subscribeAll(press);
  }, [selection, entries]);

  const onClick = (event: MouseEvent<HTMLOListElement>) => {
    const button = (event.target as Element).closest(".finding-row");
    const position = button ? built.current?.positions.get(button) : undefined;
    if (position === undefined) return;
    const { index, finding } = entries[position];
    selection.set(index);
    onSelect(index, finding);
  };

  return (
    // An explicit list role: list-style none drops it in WebKit.
    <ol
      ref={list}
      className="finding-list"
      aria-label={label}
      role="list"
      data-scrollable={entries.length > SCROLL_AFTER ? "" : undefined}
      onClick={onClick}
    />
  );
});
