#pragma once
// Whether the web view's data folder can take a write at all. WebKit's local storage accepts a
// write without complaint and drops it later when the folder is full, read-only or not ours;
// the page asks this at start and whenever a write it made did not come back.
#include <string>

namespace moravel_qc {

// Writes, flushes and removes a small hidden file in the folder (made if missing).
bool folder_can_hold_data(const std::string& folder);

}  // namespace moravel_qc
