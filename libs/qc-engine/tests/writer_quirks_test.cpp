// Movies as phones, cameras and packagers write them, with the liberties they take: each is
// inspected and scanned on both methods, and the two methods must agree.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/pipeline.hpp"
#include "support/boxes.hpp"
#include "support/fixtures.hpp"

using namespace qc_test;
namespace prores = qc_engine::prores;
namespace qs = qc_engine::scan;

namespace {

struct Scanned {
  qs::ScanReport report;
  std::string error;
};

Scanned scan(const std::string& path, qs::ScanMethod method) {
  const auto inspection = prores::open(path);
  if (!inspection.ok()) return {{}, inspection.error()};
  std::atomic<bool> cancel{false};
  const auto outcome = qs::scan_with_method(path, *inspection, method, cancel, [](const qs::ScanProgress&) {});
  if (!outcome.ok()) return {{}, outcome.error()};
  if (!outcome->has_value()) return {{}, "cancelled"};
  return {**outcome, {}};
}

std::string scratch(const std::string& dir, const std::string& name, const Bytes& data) {
  const std::string path = scratch_dir(dir) + "/" + name;
  write_file(path, data);
  return path;
}

// The first sample entry of the n-th track: after the 'stsd' header, version, flags and count.
size_t first_entry(const Bytes& file, size_t track = 0) {
  return *find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, track) + 16;
}

}  // namespace

// A zero in the visual sample entry is no missing size when the stream or the track header
// carries it.
TEST(WriterQuirks, ZeroSizeVisualEntryTakesTheStreamsSize) {
  const struct {
    std::string name;
    std::vector<std::string> codec;
  } cases[] = {
      {"zero-size-h264.mp4", {"-c:v", "libx264"}},
      {"zero-size-hevc.mp4", {"-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1"}},
      // No parameter sets: the track header's size.
      {"zero-size-mjpeg.mov", {"-c:v", "mjpeg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    Bytes file = read_file(ffmpeg_fixture(c.name, args));
    const size_t entry = first_entry(file);
    // width and height follow 24 bytes of reserved, reference and pre-defined fields.
    put_u32(file, entry + 8 + 24, 0);
    const std::string path = scratch("zero-size", c.name, file);

    const auto inspection = prores::open(path);
    ASSERT_TRUE(inspection.ok()) << inspection.error();
    ASSERT_TRUE(inspection->video);
    EXPECT_EQ(inspection->video->width, 64u);
    EXPECT_EQ(inspection->video->height, 48u);
    for (const auto method : {qs::ScanMethod::BuiltIn, qs::ScanMethod::Compatibility}) {
      const auto scanned = scan(path, method);
      EXPECT_EQ(scanned.error, "");
      EXPECT_EQ(scanned.report.frames, 10u);
    }
  }
}
