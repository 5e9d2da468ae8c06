/*
 * Keeps the raw bytes of the last drop under a mutex and maps the page's lossy UTF-8 text back to
 * those bytes.
 */
#include "bridge/dropped_paths.hpp"

#include "qc_engine/text.hpp"

namespace moravel_qc {

std::vector<std::string> DroppedPaths::remember(std::vector<std::string> paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& path : paths) texts.push_back(qc_engine::lossy_utf8(path));
  std::lock_guard lock(mutex_);
  paths_ = std::move(paths);
  return texts;
}

std::string DroppedPaths::resolve(const std::string& page_text) {
  std::lock_guard lock(mutex_);
  for (const auto& path : paths_)
    if (path != page_text && qc_engine::lossy_utf8(path) == page_text) return path;
  return page_text;
}

}  // namespace moravel_qc
