/*
 * Maps a container's four-character codec code to one of the built-in decoder kinds and opens
 * libavcodec decoders for them. from_fourcc accepts only codes the codec table marks for built-in
 * scanning and whose family is H.264, HEVC or Motion JPEG. decoder() opens a software LibavDecoder
 * with decoder_thread_count() threads. open_accelerated_h264 opens an H.264 decoder on a VA-API
 * device with one thread.
 */
#include "mov/codec_codes.hpp"
#include "scan/interframe/libav_decoder.hpp"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace qc_engine::scan::interframe {

std::optional<Codec> Codec::from_fourcc(std::string_view code) {
  const mov::CodecCode* codec = mov::find_codec(code);
  if (!codec || !codec->built_in_scan) return std::nullopt;
  switch (codec->family) {
    case mov::CodecFamily::H264: return Codec{Kind::H264};
    case mov::CodecFamily::Hevc: return Codec{Kind::Hevc};
    case mov::CodecFamily::MotionJpeg: return Codec{Kind::MotionJpeg};
    default: return std::nullopt;
  }
}

Result<std::unique_ptr<Decoder>> Codec::decoder(const CodecParameters& parameters) const {
  // H.264 is the fallback, so any kind other than Hevc or MotionJpeg opens the H.264 decoder.
  AVCodecID id = AV_CODEC_ID_H264;
  if (kind == Kind::Hevc) id = AV_CODEC_ID_HEVC;
  if (kind == Kind::MotionJpeg) id = AV_CODEC_ID_MJPEG;
  auto opened = LibavDecoder::open(id, parameters, decoder_thread_count(), nullptr);
  if (!opened) return fail("Opening the built-in decoder: " + opened.error());
  return std::unique_ptr<Decoder>(std::move(opened).value());
}

Result<std::unique_ptr<Decoder>> open_accelerated_h264(const CodecParameters& parameters) {
  AVBufferRef* device = nullptr;
  if (int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0); rc < 0) {
    return fail("no VA-API device is available (" + av_error_text(rc) + ")");
  }
  // open takes over the device reference and stores it before anything can fail, so even a failed
  // open releases it.
  auto opened = LibavDecoder::open(AV_CODEC_ID_H264, parameters, 1, device);
  if (!opened) return opened.failure();
  return std::unique_ptr<Decoder>(std::move(opened).value());
}

}  // namespace qc_engine::scan::interframe
