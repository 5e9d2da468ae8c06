// libavcodec's bare error names become texts that say what is wrong with the movie.
#include "libav_errors.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

namespace {

// Each case gives one libav error code and the text expected from both mappers: the frame text
// blames the frame, the open text blames the track's codec configuration, and both keep the
// library's own message in parentheses. AVERROR_PATCHWELCOME is worded as an unsupported feature,
// and ENOMEM keeps only the library's message, so running out of memory is not blamed on the
// movie.
TEST(LibavErrors, SayWhetherTheFrameOrTheTrackIsAtFaultAndKeepTheLibrarysText) {
  struct Case {
    int code;
    const char* frame;
    const char* open;
  };
  const Case cases[] = {
      {AVERROR(EPERM), "the frame is damaged or not valid for its codec (Operation not permitted)",
       "the track’s codec configuration is damaged or not supported (Operation not permitted)"},
      {AVERROR_INVALIDDATA,
       "the frame is damaged or not valid for its codec (Invalid data found when processing input)",
       "the track’s codec configuration is damaged or not supported (Invalid data found when processing input)"},
      {AVERROR(EINVAL), "the frame is damaged or not valid for its codec (Invalid argument)",
       "the track’s codec configuration is damaged or not supported (Invalid argument)"},
      {AVERROR_PATCHWELCOME,
       "the frame uses a feature the decoder does not support (Not yet implemented in FFmpeg, patches welcome)",
       "the track uses a feature the decoder does not support (Not yet implemented in FFmpeg, patches welcome)"},
      {AVERROR(ENOMEM), "Cannot allocate memory", "Cannot allocate memory"},
  };
  for (const auto& c : cases) {
    // Streaming the code into the failure names the failing case, since the loop sets no scoped
    // trace.
    EXPECT_EQ(qc_engine::frame_failure_text(c.code), c.frame) << c.code;
    EXPECT_EQ(qc_engine::open_failure_text(c.code), c.open) << c.code;
  }
}

}  // namespace
