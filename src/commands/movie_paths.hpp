#pragma once
// Names taken from movie and review paths, as the commands show and propose them.
#include <optional>
#include <string>
#include <string_view>

namespace moravel_qc {

// Bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// The last component of a path ("clip.mov" of "/m/clip.mov/"); none for a root, for "." and
// for a path ending in "..". "." components and repeated or trailing slashes do not count.
std::optional<std::string_view> file_name_of(std::string_view path);

// The file name as text, or the whole path as text when it has no file name.
std::string display_name(std::string_view path);

// The file name without its last extension, as text ("clip.final" of "clip.final.mov",
// ".profile" of ".profile"); none without a file name.
std::optional<std::string> file_stem_text(std::string_view path);

// The part of the file name after its last dot; none without a dot, or for a name whose only
// dot leads it (".md").
std::optional<std::string_view> extension_of(std::string_view path);

// The folder holding the path's file name: "" for a bare relative name, none for a path
// without a file name.
std::optional<std::string> parent_of(std::string_view path);

// A path the page may hand in: absolute, and one C string (no NUL inside it), so that the file
// checked is the file later read and the one FFmpeg is given.
bool acceptable_dropped_path(std::string_view path);

}  // namespace moravel_qc
