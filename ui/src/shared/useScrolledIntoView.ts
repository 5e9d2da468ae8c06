import { useLayoutEffect, useRef, type RefObject } from "react";

// Brings a message into view when it appears or changes: most failures and results show near the
// top of the page or beside the player, and a user scrolled down to the control that caused them
// would see nothing happen. `onMount` false waits for the first change, for a message that may
// be there from the start, before the user did anything.
export function useScrolledIntoView<T extends Element>(
  trigger: unknown,
  { onMount = true }: { onMount?: boolean } = {},
): RefObject<T | null> {
  const ref = useRef<T>(null);
  const mounted = useRef(false);
  useLayoutEffect(() => {
    const first = !mounted.current;
    mounted.current = true;
    if (first && !onMount) return;
    // jsdom has no layout, and no scrolling.
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [trigger, onMount]);
  return ref;
}
