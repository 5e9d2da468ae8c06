#include "prores/decode.hpp"

#include "libav_errors.hpp"
#include "qc_engine/prores/prores_header.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qc_engine::prores {
namespace {

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Movie bytes are untrusted: libavcodec's complaints would only flood standard error.
void silence_libav_logging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Decoders differ by the depth they give and by whether they split frames over slice threads.
struct DecoderKind {
  bool chroma_444 = false;
  bool sliced = false;
  size_t index() const { return (chroma_444 ? 1 : 0) + (sliced ? 2 : 0); }
};

// ProRes frames are independent of each other, so a decoder can serve frame after frame.
// Keeping a few open spares every frame a fresh context and, above all, fresh frame buffers:
// the buffer pools of a kept decoder hand the same memory back frame after frame.
class DecoderPool {
 public:
  ~DecoderPool() {
    for (auto& list : idle_) {
      for (AVCodecContext* c : list) avcodec_free_context(&c);
    }
  }
  AVCodecContext* take(DecoderKind kind) {
    std::lock_guard lock(mutex_);
    auto& list = idle_[kind.index()];
    if (list.empty()) return nullptr;
    AVCodecContext* c = list.back();
    list.pop_back();
    return c;
  }
  size_t idle() {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& list : idle_) count += list.size();
    return count;
  }
  void release_idle() {
    std::vector<AVCodecContext*> freed;
    {
      std::lock_guard lock(mutex_);
      for (auto& list : idle_) {
        freed.insert(freed.end(), list.begin(), list.end());
        list.clear();
      }
    }
    for (AVCodecContext* c : freed) avcodec_free_context(&c);
  }
  void give(AVCodecContext* c, DecoderKind kind) {
    avcodec_flush_buffers(c);
    std::lock_guard lock(mutex_);
    auto& list = idle_[kind.index()];
    if (list.size() < kMaxIdle) {
      list.push_back(c);
      return;
    }
    avcodec_free_context(&c);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex mutex_;
  std::vector<AVCodecContext*> idle_[4];
};

DecoderPool& decoder_pool() {
  static DecoderPool pool;
  return pool;
}

// A decoder lent for one frame; it goes back to the pool only after a clean decode, and only
// once that frame is released: a decoder lent out again while its last frame is still held
// would grow its buffer pool by a second frame.
class LentDecoder {
 public:
  LentDecoder(AVCodecContext* c, DecoderKind kind, int error_code) : c_(c), kind_(kind), error_code(error_code) {}
  LentDecoder(LentDecoder&& other) noexcept
      : c_(std::exchange(other.c_, nullptr)), kind_(other.kind_), error_code(other.error_code) {}
  LentDecoder(const LentDecoder&) = delete;
  LentDecoder& operator=(const LentDecoder&) = delete;
  ~LentDecoder() {
    if (c_) avcodec_free_context(&c_);
  }
  explicit operator bool() const { return c_ != nullptr; }
  AVCodecContext* get() const { return c_; }
  void release_to_pool() {
    if (c_) decoder_pool().give(std::exchange(c_, nullptr), kind_);
  }

 private:
  AVCodecContext* c_;
  DecoderKind kind_;

 public:
  int error_code;
};

LentDecoder take_decoder(DecoderKind kind) {
  if (AVCodecContext* c = decoder_pool().take(kind)) return {c, kind, 0};
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
  if (!codec) return {nullptr, kind, AVERROR_DECODER_NOT_FOUND};
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return {nullptr, kind, AVERROR(ENOMEM)};
  // The decoder picks its output depth from the tag: a 4444 tag gives 12 bits, a 422 tag 10.
  c->codec_tag = kind.chroma_444 ? MKTAG('a', 'p', '4', 'h') : MKTAG('a', 'p', 'c', 'h');
  // Slices of one frame decode to the same bytes on any number of threads; frame threads
  // would hold pictures back, so they stay off.
  c->thread_count = kind.sliced ? SLICE_THREADS : 1;
  c->thread_type = FF_THREAD_SLICE;
  if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) {
    avcodec_free_context(&c);
    return {nullptr, kind, rc};
  }
  return {c, kind, 0};
}

// A decoded frame and the decoder whose buffer pool it came from: the frame goes first, then
// the decoder back to the pool.
struct HeldFrame {
  HeldFrame(AVFrame* f, LentDecoder d) : frame(f), decoder(std::move(d)) {}
  HeldFrame(const HeldFrame&) = delete;
  HeldFrame& operator=(const HeldFrame&) = delete;
  AVFrame* frame;
  LentDecoder decoder;
  ~HeldFrame() {
    av_frame_free(&frame);
    decoder.release_to_pool();
  }
};

// Sends one whole frame through the decoder and receives its picture; an AVERROR on failure.
int run_decoder(LentDecoder& context, std::span<const uint8_t> frame, int64_t pts, AVFrame* decoded) {
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet || frame.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return AVERROR(ENOMEM);
  }
  if (int rc = av_new_packet(packet.get(), static_cast<int>(frame.size())); rc < 0) return rc;
  std::memcpy(packet->data, frame.data(), frame.size());
  packet->pts = pts;
  packet->dts = pts;
  packet->flags |= AV_PKT_FLAG_KEY;

  if (int rc = avcodec_send_packet(context.get(), packet.get()); rc < 0) return rc;
  int rc = avcodec_receive_frame(context.get(), decoded);
  if (rc == AVERROR(EAGAIN)) {
    if (int sent = avcodec_send_packet(context.get(), nullptr); sent < 0) return sent;
    rc = avcodec_receive_frame(context.get(), decoded);
  }
  if (rc == AVERROR_EOF) return AVERROR_INVALIDDATA;
  return rc;
}

// How many bytes from `data` on still belong to the frame's buffers.
size_t readable_length(const AVFrame& frame, const uint8_t* data) {
  for (const AVBufferRef* buf : frame.buf) {
    if (!buf || !data) continue;
    const auto begin = reinterpret_cast<uintptr_t>(buf->data);
    const auto at = reinterpret_cast<uintptr_t>(data);
    if (at >= begin && at < begin + buf->size) return begin + buf->size - at;
  }
  return 0;
}

}  // namespace

bool is_444(const ProResFrameHeader& header) { return header.chroma_format == 3; }

uint64_t decoded_memory_need(const ProResFrameHeader& header) {
  const uint64_t width = (uint64_t{header.width} + 15) / 16 * 16;
  const uint64_t row_block = header.interlace_mode != 0 ? 32 : 16;
  const uint64_t height = (uint64_t{header.height} + row_block - 1) / row_block * row_block;
  const bool alpha = header.alpha_type != 0;
  const uint64_t k = is_444(header) ? (alpha ? 16 : 12) : (alpha ? 12 : 8);
  return k * width * height;
}

Status check_decoded_memory(const ProResFrameHeader& header) {
  if (decoded_memory_need(header) > DECODED_MEMORY_LIMIT) {
    return fail("The " + std::to_string(header.width) + " × " + std::to_string(header.height) +
                " ProRes frame exceeds the decoded memory limit.");
  }
  return success();
}

Result<ProResFrameHeader> read_frame_header(std::span<const uint8_t> frame) {
  if (frame.size() < 8) return fail("The frame is too short.");
  const uint32_t frame_size = be32(frame.data());
  if (std::memcmp(frame.data() + 4, "icpf", 4) != 0) return fail("The frame is not marked 'icpf'.");
  if (frame_size < 28 || frame_size > frame.size()) {
    return fail("The frame size does not match the stored sample.");
  }
  // The header parser checks the header's own size against what follows the preamble.
  return parse_frame_header(frame.subspan(8, frame_size - 8));
}

void warm_decoders(std::span<const uint8_t> frame, size_t count) {
  silence_libav_logging();
  const auto header = read_frame_header(frame);
  if (!header || !check_decoded_memory(*header)) return;
  std::vector<LentDecoder> decoders;
  for (size_t i = 0; i < count; ++i) {
    decoders.push_back(take_decoder({is_444(*header), false}));
    if (!decoders.back()) return;
  }
  std::vector<std::jthread> workers;
  for (auto& decoder : decoders) {
    try {
      workers.emplace_back([&frame, &decoder] {
        std::unique_ptr<AVFrame, FrameFree> decoded(av_frame_alloc());
        if (decoded && run_decoder(decoder, frame, 0, decoded.get()) >= 0) {
          decoded.reset();
          decoder.release_to_pool();
        }
      });
    } catch (const std::system_error&) {
      break;  // a decoder left cold only costs time
    }
  }
}

size_t idle_decoders() { return decoder_pool().idle(); }

void release_idle_decoders() { decoder_pool().release_idle(); }

Result<DecodedPicture> decode_picture(std::span<const uint8_t> frame, int64_t pts, bool sliced) {
  silence_libav_logging();
  auto header = read_frame_header(frame);
  if (!header) return fail("Reading the ProRes header: " + header.error());
  if (auto guard = check_decoded_memory(*header); !guard) return guard.failure();

  const bool chroma_444 = is_444(*header);
  const uint8_t depth = chroma_444 ? 12 : 10;
  const auto decoding_failed = [](int code) { return fail("Decoding ProRes: " + frame_failure_text(code)); };

  auto context = take_decoder({chroma_444, sliced});
  if (!context) return decoding_failed(context.error_code);
  std::unique_ptr<AVFrame, FrameFree> frame_owner(av_frame_alloc());
  if (!frame_owner) return decoding_failed(AVERROR(ENOMEM));
  if (int rc = run_decoder(context, frame, pts, frame_owner.get()); rc < 0) return decoding_failed(rc);
  // Decoded cleanly: the decoder goes back to the pool once the frame is released.
  auto held = std::make_shared<const HeldFrame>(frame_owner.release(), std::move(context));
  const AVFrame* decoded = held->frame;
  // Damaged slices come back as a frame with error flags: that is no picture of the movie.
  if (decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    return fail("Decoding ProRes: " + concealed_frame_text());
  }

  DecodedPicture picture;
  picture.header = *header;
  picture.depth = depth;
  if (const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded->format))) {
    picture.sample_bits = static_cast<uint8_t>(format->comp[0].depth);
  }
  const int plane_count = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(decoded->format));
  for (int i = 0; i < plane_count && i < AV_NUM_DATA_POINTERS; ++i) {
    const uint8_t* data = decoded->data[i];
    if (!data || decoded->linesize[i] < 0) break;
    picture.planes.push_back(
        ImagePlane{data, static_cast<size_t>(decoded->linesize[i]), readable_length(*decoded, data)});
  }
  picture.storage = std::move(held);
  return picture;
}

}  // namespace qc_engine::prores
