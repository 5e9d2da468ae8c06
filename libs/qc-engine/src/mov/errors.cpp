// The one table that turns the demuxer's causes into the sentences callers show.
#include <cstring>

#include "mov/movie.hpp"

namespace qc_engine::mov {
namespace {

// Renders the code's four bytes high byte first, in quotes. Any byte outside printable ASCII shows
// as '?', so a damaged code cannot put control bytes into a message.
std::string box_name(uint32_t code) {
  std::string text = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text + "'";
}

}  // namespace

std::string describe(const Error& error) {
  // A box code of 0 means no box; sentences that name a box then use "a" in its place.
  const std::string box = error.box ? box_name(error.box) : std::string("a");
  switch (error.cause) {
    // The sentence is the system's own text for the saved errno.
    case Cause::ReadFailed: return std::strerror(error.sys_errno);
    case Cause::Truncated:
      return error.box ? "the " + box + " box ends beyond the end of the file." : "unexpected end of file";
    case Cause::BadBoxSize: return "the " + box + " box has an invalid size.";
    case Cause::TooDeep: return "boxes are nested too deeply.";
    case Cause::TooLarge: return error.box ? "the " + box + " box is too large." : "the movie is too large to read.";
    case Cause::BadCount: return "the " + box + " box declares more entries than it holds.";
    case Cause::Malformed: return "the " + box + " box is damaged.";
    case Cause::NoMovie: return "no movie box ('moov') was found.";
    case Cause::NotAMovie: return "the file is not a QuickTime or MP4 movie.";
    case Cause::UnsupportedCompression:
      return "the movie header is compressed with an unsupported method (" + box + ").";
    case Cause::CompressedHeaderTooLarge:
      // The limit is shown in MiB by shifting out 20 bits: 128u << 20 gives back 128.
      return "the compressed movie header inflates to more than " + std::to_string(kMaxInflatedMovieHeader >> 20) +
             " MiB, far more than any movie needs.";
  }
  // Reached only for a Cause value outside the listed enumerators, since each listed case returns.
  return "the movie cannot be read.";
}

}  // namespace qc_engine::mov
