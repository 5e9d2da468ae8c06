// libFuzzer target over the movie demuxer, the sample lookups and the inspection.
// Reproduce a finding with the fuzz binary and the file as its argument, or build this file
// with -DQC_FUZZ_REPLAY_MAIN and any compiler to replay files without libFuzzer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mov/movie.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/prores/samples.hpp"

namespace {

// A hostile table may declare billions of samples of a constant size; walking them all
// proves nothing more than walking the first few thousand.
constexpr int kWalkLimit = 5000;

void exercise(const qc_engine::mov::Movie& movie, int fd) {
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    const auto& track = movie.tracks[i];
    auto walk = qc_engine::prores::track_samples(track);
    int n = 0;
    while (auto item = walk.next()) {
      if (++n > kWalkLimit) break;
      if (item->ok()) {
        std::vector<uint8_t> buffer;
        if (item->value().size < 4096) {
          (void)qc_engine::prores::read_local_sample(movie, fd, i, item->value(), movie.file_size, buffer);
        }
      }
    }
    for (uint64_t target : {uint64_t(0), uint64_t(1000), uint64_t(1) << 40, UINT64_MAX}) {
      (void)qc_engine::prores::sample_at(track, target);
    }
    for (const auto& segment : track.edit_segments()) {
      (void)qc_engine::mov::edited_timing(segment, 0, 0, 1000, movie.movie_timescale, track.media_timescale);
      (void)qc_engine::mov::edited_timing(segment, segment.media_time, 0, INT64_MAX, movie.movie_timescale,
                                          track.media_timescale);
    }
  }
  (void)qc_engine::mov::dump(movie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz-movie", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
    if (n <= 0) break;
    done += size_t(n);
  }
  auto movie = qc_engine::mov::open(fd);
  if (movie.ok()) exercise(*movie, fd);
  const auto inspection = qc_engine::prores::read_inspection("/proc/self/fd/" + std::to_string(fd), true);
  if (inspection.ok()) (void)qc_engine::to_json_text(qc_engine::prores::to_json(*inspection));
  close(fd);
  return 0;
}

#ifdef QC_FUZZ_REPLAY_MAIN
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", argv[i], bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return 0;
}
#endif
