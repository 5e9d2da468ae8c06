#include "support/prores_frames.hpp"

#include "support/fixtures.hpp"

namespace qc_test {
namespace {

// A raw ProRes stream is frames back to back, each led by its 32-bit size.
std::vector<std::vector<uint8_t>> split_frames(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at + 8 <= stream.size()) {
    const size_t size =
        size_t{stream[at]} << 24 | size_t{stream[at + 1]} << 16 | size_t{stream[at + 2]} << 8 | stream[at + 3];
    if (size < 8 || at + size > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return frames;
}

}  // namespace

ProResMovie prores_movie(const std::string& name, const std::string& input, int profile, const std::string& pix_fmt,
                         const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", input};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-pix_fmt", pix_fmt, "-c:v", "prores_ks", "-profile:v", std::to_string(profile)});
  ProResMovie movie;
  movie.mov = ffmpeg_fixture(name + ".mov", args);
  const auto raw = ffmpeg_fixture(name + ".prores", {"-i", movie.mov, "-map", "0:v", "-c", "copy", "-f", "rawvideo"});
  movie.frames = split_frames(read_file(raw));
  return movie;
}

}  // namespace qc_test
