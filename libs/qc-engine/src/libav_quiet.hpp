#pragma once
// Movie bytes are untrusted: libavcodec's complaints about them would only flood standard
// error, and the engine reports decode failures in its own words.
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace qc_engine {

inline void silence_libav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace qc_engine
