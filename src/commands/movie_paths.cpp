/*
 * Derives names from slash-separated paths by splitting them into components and taking the last,
 * so every function here agrees on what the file name is. Functions returning text pass bytes
 * through lossy UTF-8, while those returning views point into the caller's own path.
 */
#include "commands/movie_paths.hpp"

#include <vector>

#include "qc_engine/text.hpp"

namespace moravel_qc {

namespace {

// Components as the file-name rules see them: no empty ones, no "." after the first.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The loop also runs with start equal to the size, so a trailing empty piece is examined and
  // then dropped as empty.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // A lone "." is kept only as the first component of a relative path: "./" yields {"."}, which
    // file_name_of then refuses, and "/m/./clip.mov//" yields {"m", "clip.mov"}.
    if (!part.empty() && (part != "." || (out.empty() && start == 0))) out.push_back(part);
    start = end + 1;
  }
  return out;
}

// Where the last component starts in the path.
std::optional<size_t> file_name_offset(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  // The name is a substring of path itself, so subtracting the data pointers gives its byte
  // offset.
  return static_cast<size_t>(name->data() - path.data());
}

}  // namespace

std::string lossy_text(std::string_view bytes) { return qc_engine::lossy_utf8(bytes); }

std::optional<std::string_view> file_name_of(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

std::string display_name(std::string_view path) {
  const auto name = file_name_of(path);
  return lossy_text(name ? *name : path);
}

std::optional<std::string> file_stem_text(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return lossy_text(*name);
  // "clip." gives the stem "clip", because the dot is not at index 0.
  return lossy_text(name->substr(0, dot));
}

std::optional<std::string_view> extension_of(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name ending in a dot, such as "clip.", gives an empty extension rather than none.
  return name->substr(dot + 1);
}

std::optional<std::string> parent_of(std::string_view path) {
  const auto offset = file_name_offset(path);
  if (!offset) return std::nullopt;
  // Trailing slashes are trimmed, but a lone "/" is kept: "/clip.mov" gives "/", "/m//clip.mov"
  // gives "/m", and "clip.mov" gives "".
  std::string_view folder = path.substr(0, *offset);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return std::string(folder);
}

bool acceptable_dropped_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

}  // namespace moravel_qc
