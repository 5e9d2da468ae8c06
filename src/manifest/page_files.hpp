#pragma once
// The page files and the window icon built into the executable (a generated source).
#include <span>
#include <vector>

#include "manifest/manifest.hpp"

namespace moravel_qc {

std::vector<EmbeddedFile> embedded_page_files();
std::span<const uint8_t> embedded_window_icon();

}  // namespace moravel_qc
