#pragma once
// The libavcodec decoder behind both the software and the accelerated route.
#include <memory>

#include "qc_engine/scan/interframe.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace qc_engine::scan::interframe {

struct AvFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

// The route's view of a software frame; the frame stays alive as long as the view.
Frame frame_view(AvFramePtr frame);

// NV12 and P010 (what hardware surfaces download as) to the matching three-plane format;
// three-plane frames unchanged. Fails with a cause for anything else.
Result<AvFramePtr> to_three_planes(AvFramePtr frame);

// libavcodec's message for an error code.
std::string av_error_text(int code);

class LibavDecoder final : public Decoder {
 public:
  // hw_device: a VA-API device to decode on (taken over), or null for software decoding.
  static Result<std::unique_ptr<LibavDecoder>> open(AVCodecID id, const CodecParameters& parameters, unsigned threads,
                                                    AVBufferRef* hw_device);
  ~LibavDecoder() override;

  Status set_thread_count(unsigned count) override;
  Status send(const Packet& packet) override;
  Result<Received> receive() override;
  Status flush() override;
  std::optional<OutputParameters> output() const override;

 private:
  LibavDecoder() = default;
  Status reopen(unsigned threads);

  AVCodecID id_ = AV_CODEC_ID_NONE;
  CodecParameters parameters_;
  AVBufferRef* hw_device_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  unsigned threads_ = 1;
  bool started_ = false;
  int downloaded_format_ = AV_PIX_FMT_NONE;  // what hardware frames became in memory
};

}  // namespace qc_engine::scan::interframe
