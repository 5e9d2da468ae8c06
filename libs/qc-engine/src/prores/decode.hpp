#pragma once
// One ProRes frame decoded in process, for the inspection's stills and the built-in scan.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qc_engine/prores/records.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::prores {

inline constexpr uint64_t DECODED_MEMORY_LIMIT = 536'870'912;
// Threads a sliced decoder splits one frame over, as many as `ffmpeg -threads 4` decodes on.
inline constexpr int SLICE_THREADS = 4;

// One plane of unsigned 16-bit little-endian samples.
struct ImagePlane {
  const uint8_t* data = nullptr;
  size_t stride = 0;  // bytes per row
  size_t length = 0;  // bytes readable from `data`
};

struct DecodedPicture {
  std::vector<ImagePlane> planes;  // Y, Cb, Cr (and alpha when the frame has one)
  ProResFrameHeader header;
  uint8_t depth = 0;                    // the depth asked of the decoder: 10 for 4:2:2, 12 for 4:4:4
  uint8_t sample_bits = 0;              // bits per sample of the format the decoder reported
  std::shared_ptr<const void> storage;  // owns what `planes` point into
};

bool is_444(const ProResFrameHeader& header);

// Bytes the decoder may need for the frame, padded as the decoder pads it.
uint64_t decoded_memory_need(const ProResFrameHeader& header);

// Refuses a frame whose decoded size would exceed DECODED_MEMORY_LIMIT.
Status check_decoded_memory(const ProResFrameHeader& header);

// Reads the frame header of a whole stored frame (frame size, 'icpf', header).
Result<ProResFrameHeader> read_frame_header(std::span<const uint8_t> frame);

// Leaves `count` decoders for frames like `frame` in the shared pool, each having decoded it
// once on its own thread. A decoder's first frame costs far more than later ones (its frame
// buffers are new memory), which would otherwise be timed as the cost of decoding in parallel.
// Failures are ignored: the frame's own decode reports them.
void warm_decoders(std::span<const uint8_t> frame, size_t count);

// Decoders idle in the shared pool, of every kind. A decoder goes back only once the picture
// it decoded is released, so that its buffer pool never holds more than one frame.
size_t idle_decoders();

// Frees the idle decoders and the frame buffers they keep: a scan or a set of stills leaves
// none behind for the next.
void release_idle_decoders();

// Decodes a whole stored frame at 10 bits (4:2:2) or 12 bits (4:4:4). Keeps no state.
// `sliced`: the frame's slices are decoded on SLICE_THREADS threads; the picture is the same.
Result<DecodedPicture> decode_picture(std::span<const uint8_t> frame, int64_t pts, bool sliced = false);

}  // namespace qc_engine::prores
