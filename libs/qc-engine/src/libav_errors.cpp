/*
 * Turns libavcodec error codes into sentences. libav_message fetches the library's own text. The
 * two failure texts sort a code as damaged input or an unsupported feature, put a plain sentence
 * first and keep the library's text in parentheses. Any other code gets the bare library text.
 */
#include "libav_errors.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace qc_engine {
namespace {

// Many decoders still give -1 (EPERM) for a broken bitstream.
bool means_damaged(int code) {
  // EINVAL and the two bug codes also count as damage, so a frame refused with any of them reads
  // as damaged.
  return code == AVERROR_INVALIDDATA || code == AVERROR(EPERM) || code == AVERROR(EINVAL) || code == AVERROR_BUG ||
         code == AVERROR_BUG2;
}

bool means_unsupported(int code) {
  return code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS) || code == AVERROR_DECODER_NOT_FOUND;
}

}  // namespace

std::string libav_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // When av_strerror reports no description for the code, the number is shown instead, as "error "
  // followed by the code.
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

std::string frame_failure_text(int code) {
  const std::string own = libav_message(code);
  if (means_damaged(code)) return "the frame is damaged or not valid for its codec (" + own + ")";
  if (means_unsupported(code)) return "the frame uses a feature the decoder does not support (" + own + ")";
  return own;
}

std::string open_failure_text(int code) {
  const std::string own = libav_message(code);
  if (means_damaged(code)) return "the track’s codec configuration is damaged or not supported (" + own + ")";
  if (means_unsupported(code)) return "the track uses a feature the decoder does not support (" + own + ")";
  return own;
}

std::string concealed_frame_text() {
  return "the frame is damaged and the decoder could only conceal it (corrupt decoded frame)";
}

}  // namespace qc_engine
