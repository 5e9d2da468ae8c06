import type { Finding } from "../types";
import { isAudioFinding } from "./findingKey";
import { audioFindingLocation, findingLabel, reviewStatusLabels, type ReviewChoice } from "./findingText";
import { formatElapsed } from "./formatElapsed";

// The rows of a long finding list, built and kept up to date straight in the DOM: a report of
// thousands of findings is built in one go, and React's own bookkeeping for each row cost as
// much as the elements themselves.

function lengthText(finding: Finding): string {
  if (isAudioFinding(finding)) return `${(finding.endSeconds - finding.startSeconds).toFixed(2)} s`;
  return `${finding.frameCount} ${finding.frameCount === 1 ? "frame" : "frames"}`;
}

// The row's text as one name. A row out of view has no layout, and WebKit names a button from
// its laid-out text, so without it screen readers would meet nameless rows.
function rowName(finding: Finding, choice: ReviewChoice | undefined): string {
  const location = isAudioFinding(finding) ? [audioFindingLocation(finding)] : [];
  const decision = choice ? [reviewStatusLabels[choice]] : [];
  return [
    findingLabel(finding),
    ...location,
    ...decision,
    formatElapsed(finding.startSeconds),
    lengthText(finding),
  ].join(" ");
}

// The first cell: a bare label is a grid cell of its own, so most rows cost one element fewer.
function labelCell(document: Document, finding: Finding, choice: ReviewChoice | undefined): Node {
  const label = findingLabel(finding);
  const audio = isAudioFinding(finding);
  if (!audio && !choice) return document.createTextNode(label);
  const cell = document.createElement("span");
  cell.append(label);
  if (audio) {
    const location = document.createElement("span");
    location.className = "finding-location";
    location.textContent = audioFindingLocation(finding);
    cell.append(location);
  }
  if (choice) {
    const decision = document.createElement("span");
    decision.className = "finding-decision";
    decision.dataset.decision = choice;
    decision.textContent = reviewStatusLabels[choice];
    cell.append(decision);
  }
  return cell;
}

// One list item holding the row's button, not pressed and unreviewed.
export function createRow(document: Document, finding: Finding): HTMLElement {
  const item = document.createElement("div");
  item.className = "finding-item";
  item.setAttribute("role", "listitem");
  const button = document.createElement("button");
  button.type = "button";
  button.className = "finding-row";
  button.setAttribute("aria-pressed", "false");
  button.setAttribute("aria-label", rowName(finding, undefined));
  const time = document.createElement("time");
  time.textContent = formatElapsed(finding.startSeconds);
  button.append(labelCell(document, finding, undefined), time, lengthText(finding));
  item.append(button);
  return item;
}

export function rowButton(item: HTMLElement): HTMLButtonElement {
  return item.firstElementChild as HTMLButtonElement;
}

// Shows another review choice on a row built by createRow.
export function setRowChoice(item: HTMLElement, finding: Finding, choice: ReviewChoice | undefined): void {
  const button = rowButton(item);
  button.setAttribute("aria-label", rowName(finding, choice));
  button.firstChild!.replaceWith(labelCell(item.ownerDocument, finding, choice));
}
