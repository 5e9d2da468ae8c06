import { createContext } from "react";

// The playhead percent reaches the finding timelines through context, so a moving playhead
// re-renders the playheads alone and not the memoised finding groups around them.
export const PlayheadContext = createContext(0);
