/*
 * Wraps a libavcodec decoding context behind the Decoder interface. open stores the codec ID and
 * parameters and builds the context through reopen, which can rebuild it with another thread count
 * until the first packet is sent. send hands packet bytes to libavcodec. receive pulls one frame,
 * refuses concealed ones, downloads VA-API surfaces to memory, splits NV12 or P010 into three
 * planes, and wraps the result with frame_view. flush starts draining, so later receive calls
 * return the remaining frames and then Ended. output reports the size, the pixel format (the
 * downloaded one for hardware frames) and the colour codes.
 */
#include "scan/interframe/libav_decoder.hpp"

#include <cstring>
#include <limits>

#include "libav_errors.hpp"
#include "libav_quiet.hpp"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace qc_engine::scan::interframe {
namespace {

// Installed as get_format only when a device is given; the offered list ends at AV_PIX_FMT_NONE,
// and only the VA-API surface format is accepted.
AVPixelFormat pick_vaapi(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_VAAPI) return *f;
  }
  // The device cannot decode this stream; a silent software fallback would hide that.
  return AV_PIX_FMT_NONE;
}

// Out-of-range values become 0 rather than the nearest int: a width of 5000000000 sets the context
// width to 0, and an overflowing time base part makes send fall back to {0, 1}.
int clamp_int(int64_t v) {
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(v);
}

// Counts the bytes from the plane's start to the end of its backing buffer. It gives 0 when no
// buffer backs the plane or the pointer lies before the buffer, so later size checks reject the
// plane.
size_t readable_bytes(AVFrame* frame, int plane) {
  const AVBufferRef* buffer = av_frame_get_plane_buffer(frame, plane);
  if (!buffer || frame->data[plane] < buffer->data) return 0;
  return buffer->size - static_cast<size_t>(frame->data[plane] - buffer->data);
}

}  // namespace

std::string av_error_text(int code) { return libav_message(code); }

Frame frame_view(AvFramePtr owned) {
  AVFrame* frame = owned.get();
  Frame view;
  // Frames without a pts leave the timestamp empty, which drain refuses.
  if (frame->pts != AV_NOPTS_VALUE) view.timestamp = frame->pts;
  view.colour = ColourCodes{frame->color_range, frame->color_primaries, frame->color_trc, frame->colorspace};
  // Only as many planes as the format has, so a two-plane format yields two entries and fails the
  // three-plane check later.
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format));
  for (int i = 0; i < planes && i < AV_NUM_DATA_POINTERS; ++i) {
    Plane plane;
    plane.data = frame->data[i];
    // Negative (bottom-up) line sizes become 0, which the grid reduction rejects as an invalid
    // plane.
    plane.stride = frame->linesize[i] > 0 ? static_cast<size_t>(frame->linesize[i]) : 0;
    plane.bytes = plane.data ? readable_bytes(frame, i) : 0;
    view.planes.push_back(plane);
  }
  // The shared storage owns the frame, so the plane pointers stay valid while any copy of the view
  // lives.
  view.storage = std::shared_ptr<const AVFrame>(owned.release(), AvFrameFree{});
  return view;
}

Result<AvFramePtr> to_three_planes(AvFramePtr frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  AVPixelFormat planar;
  if (format == AV_PIX_FMT_NV12) {
    planar = AV_PIX_FMT_YUV420P;
  } else if (format == AV_PIX_FMT_P010LE) {
    planar = AV_PIX_FMT_YUV420P10LE;
  } else if (av_pix_fmt_count_planes(format) == 3) {
    return frame;
  } else {
    const char* name = av_get_pix_fmt_name(format);
    return fail(std::string("frames arrive as ") + (name ? name : "an unknown format") +
                ", which cannot be split into three planes");
  }
  AvFramePtr out(av_frame_alloc());
  if (!out) return fail("out of memory");
  out->format = planar;
  out->width = frame->width;
  out->height = frame->height;
  // Alignment 0 lets libavutil choose the strides, which may differ from the input's, so rows are
  // copied one at a time.
  if (int rc = av_frame_get_buffer(out.get(), 0); rc < 0) return fail(av_error_text(rc));
  if (int rc = av_frame_copy_props(out.get(), frame.get()); rc < 0) return fail(av_error_text(rc));

  const int width = frame->width;
  const int height = frame->height;
  // Chroma sizes round up: a 1921×1081 frame has 961×541 chroma samples.
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  if (planar == AV_PIX_FMT_YUV420P) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(out->data[0] + y * out->linesize[0], frame->data[0] + y * frame->linesize[0], width);
    }
    for (int y = 0; y < chroma_height; ++y) {
      const uint8_t* uv = frame->data[1] + y * frame->linesize[1];
      uint8_t* u = out->data[1] + y * out->linesize[1];
      uint8_t* v = out->data[2] + y * out->linesize[2];
      for (int x = 0; x < chroma_width; ++x) {
        // NV12 interleaves chroma in one plane, with even bytes Cb and odd bytes Cr.
        u[x] = uv[2 * x];
        v[x] = uv[2 * x + 1];
      }
    }
  } else {
    // P010 keeps its ten bits at the top of each 16-bit word.
    auto sample = [](const uint8_t* p) { return static_cast<uint16_t>((p[0] | p[1] << 8) >> 6); };
    // Writes little-endian words with the value in the low ten bits, as YUV420P10LE expects; the
    // input word 0xFFC0 becomes 0x03FF.
    auto store = [](uint8_t* p, uint16_t v) {
      p[0] = static_cast<uint8_t>(v & 0xFF);
      p[1] = static_cast<uint8_t>(v >> 8);
    };
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = frame->data[0] + y * frame->linesize[0];
      uint8_t* o = out->data[0] + y * out->linesize[0];
      for (int x = 0; x < width; ++x) store(o + 2 * x, sample(in + 2 * x));
    }
    for (int y = 0; y < chroma_height; ++y) {
      const uint8_t* uv = frame->data[1] + y * frame->linesize[1];
      uint8_t* u = out->data[1] + y * out->linesize[1];
      uint8_t* v = out->data[2] + y * out->linesize[2];
      for (int x = 0; x < chroma_width; ++x) {
        // Each interleaved chroma pair takes four bytes: a Cb word, then a Cr word.
        store(u + 2 * x, sample(uv + 4 * x));
        store(v + 2 * x, sample(uv + 4 * x + 2));
      }
    }
  }
  return out;
}

Result<std::unique_ptr<LibavDecoder>> LibavDecoder::open(AVCodecID id, const CodecParameters& parameters,
                                                         unsigned threads, AVBufferRef* hw_device) {
  silence_libav();
  std::unique_ptr<LibavDecoder> decoder(new LibavDecoder());
  decoder->id_ = id;
  decoder->parameters_ = parameters;
  // Stored before anything can fail, so the destructor releases the device on every failing path.
  decoder->hw_device_ = hw_device;
  decoder->packet_ = av_packet_alloc();
  if (!decoder->packet_) return fail("out of memory");
  if (auto opened = decoder->reopen(threads); !opened) return opened.failure();
  return decoder;
}

LibavDecoder::~LibavDecoder() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_buffer_unref(&hw_device_);
}

// Frees any earlier context and builds a fresh one from the stored parameters; threads_ changes
// only after avcodec_open2 succeeds.
Status LibavDecoder::reopen(unsigned threads) {
  avcodec_free_context(&context_);
  const AVCodec* codec = avcodec_find_decoder(id_);
  if (!codec) return fail("this build of libavcodec has no decoder for the codec");
  context_ = avcodec_alloc_context3(codec);
  if (!context_) return fail("out of memory");
  const auto& extradata = parameters_.extradata;
  if (!extradata.empty()) {
    // The copy needs AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after it, and the total must fit in
    // extradata_size's int.
    if (extradata.size() > static_cast<size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)) {
      return fail("the codec configuration is too large");
    }
    context_->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context_->extradata) return fail("out of memory");
    std::memcpy(context_->extradata, extradata.data(), extradata.size());
    context_->extradata_size = static_cast<int>(extradata.size());
  }
  context_->width = clamp_int(parameters_.width);
  context_->height = clamp_int(parameters_.height);
  context_->color_range = static_cast<AVColorRange>(parameters_.colour.range);
  context_->color_primaries = static_cast<AVColorPrimaries>(parameters_.colour.primaries);
  context_->color_trc = static_cast<AVColorTransferCharacteristic>(parameters_.colour.transfer);
  context_->colorspace = static_cast<AVColorSpace>(parameters_.colour.matrix);
  context_->thread_count = static_cast<int>(threads);
  // Presets the reorder delay from the container instead of leaving the decoder to infer it from
  // the stream.
  if (parameters_.reorder_depth) context_->has_b_frames = static_cast<int>(*parameters_.reorder_depth);
  if (hw_device_) {
    // The context gets its own reference; hw_device_ keeps the one taken over in open.
    context_->hw_device_ctx = av_buffer_ref(hw_device_);
    if (!context_->hw_device_ctx) return fail("out of memory");
    context_->get_format = pick_vaapi;
  }
  if (int rc = avcodec_open2(context_, codec, nullptr); rc < 0) return fail(open_failure_text(rc));
  threads_ = threads;
  return success();
}

Status LibavDecoder::set_thread_count(unsigned count) {
  // The surfaces do the work on the device; more threads would only hold frames back.
  if (hw_device_) return success();
  // A count of 0 is treated as 1.
  if (count == 0) count = 1;
  if (count == threads_) return success();
  // After the first packet the context holds decoding state that a reopen would throw away.
  if (started_) return fail("the thread count cannot change once decoding has started");
  return reopen(count);
}

Status LibavDecoder::send(const Packet& packet) {
  if (packet.data.size() > static_cast<size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return fail("the packet is too large");
  }
  started_ = true;
  av_packet_unref(packet_);
  // Not reference-counted: libavcodec copies the bytes into a padded buffer of its own.
  packet_->data = const_cast<uint8_t*>(packet.data.data());
  packet_->size = static_cast<int>(packet.data.size());
  packet_->pts = packet.pts;
  packet_->dts = packet.dts;
  packet_->duration = packet.duration;
  // A zero or out-of-range part gives {0, 1}, libavcodec's unset time base.
  const AVRational time_base{clamp_int(packet.time_base.num), clamp_int(packet.time_base.den)};
  packet_->time_base = time_base.num != 0 && time_base.den != 0 ? time_base : AVRational{0, 1};
  packet_->stream_index = packet.stream_index;
  packet_->flags = packet.key ? AV_PKT_FLAG_KEY : 0;
  const int rc = avcodec_send_packet(context_, packet_);
  // Cleared after sending, so the next av_packet_unref does not try to release the caller's
  // buffer.
  packet_->data = nullptr;
  packet_->size = 0;
  if (rc < 0) return fail(frame_failure_text(rc));
  return success();
}

// Returns NeedsInput when the decoder wants another packet and Ended once a flushed decoder has no
// frames left.
Result<Received> LibavDecoder::receive() {
  AvFramePtr frame(av_frame_alloc());
  if (!frame) return fail("out of memory");
  const int rc = avcodec_receive_frame(context_, frame.get());
  if (rc == AVERROR(EAGAIN)) return Received{Received::Kind::NeedsInput, {}};
  if (rc == AVERROR_EOF) return Received{Received::Kind::Ended, {}};
  if (rc < 0) return fail(frame_failure_text(rc));
  // A concealed frame is not the movie's picture; FFmpeg's route refuses it as corrupt too.
  if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    return fail(concealed_frame_text());
  }
  // Surfaces are copied to system memory; av_hwframe_transfer_data moves only pixels, so the
  // properties such as pts and colour are copied separately.
  if (frame->format == AV_PIX_FMT_VAAPI) {
    AvFramePtr memory(av_frame_alloc());
    if (!memory) return fail("out of memory");
    if (int t = av_hwframe_transfer_data(memory.get(), frame.get(), 0); t < 0) return fail(av_error_text(t));
    if (int t = av_frame_copy_props(memory.get(), frame.get()); t < 0) return fail(av_error_text(t));
    auto planar = to_three_planes(std::move(memory));
    if (!planar) return planar.failure();
    frame = std::move(planar).value();
    // Remembered for output(), because the context's pix_fmt stays AV_PIX_FMT_VAAPI.
    downloaded_format_ = frame->format;
  }
  return Received{Received::Kind::Frame, frame_view(std::move(frame))};
}

Status LibavDecoder::flush() {
  // A null packet starts draining; AVERROR_EOF means draining had already begun, which is not
  // treated as a failure.
  const int rc = avcodec_send_packet(context_, nullptr);
  if (rc < 0 && rc != AVERROR_EOF) return fail(frame_failure_text(rc));
  return success();
}

std::optional<OutputParameters> LibavDecoder::output() const {
  OutputParameters out;
  // Non-positive sizes are reported as 0, which pixels() refuses.
  out.width = context_->width > 0 ? static_cast<uint32_t>(context_->width) : 0;
  out.height = context_->height > 0 ? static_cast<uint32_t>(context_->height) : 0;
  const int format = context_->pix_fmt == AV_PIX_FMT_VAAPI ? downloaded_format_ : context_->pix_fmt;
  if (format != AV_PIX_FMT_NONE) out.pixel_format = format;
  out.colour = ColourCodes{context_->color_range, context_->color_primaries, context_->color_trc, context_->colorspace};
  return out;
}

}  // namespace qc_engine::scan::interframe
