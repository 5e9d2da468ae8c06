import type { Finding } from "../types";

// A finding with its place in the report's list, which its row and marker keep.
export interface FindingEntry {
  index: number;
  finding: Finding;
}
