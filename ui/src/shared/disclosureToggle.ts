import type { SyntheticEvent } from "react";

// A disclosure the page root keeps open or closed: only a change the user made is reported,
// not the toggle event that follows the root's own change.
export function disclosureToggle(expanded: boolean, onExpandedChange: (open: boolean) => void) {
  return (event: SyntheticEvent<HTMLDetailsElement>) => {
    const open = event.currentTarget.open;
    if (open !== expanded) onExpandedChange(open);
  };
}
