#pragma once
// The in-process route for H.264, HEVC and Motion JPEG tracks: samples go to a decoder in
// decode order, frames come back in presentation order and are matched to their samples by
// timestamp, placed on the movie timeline and reduced to the detector grid.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qc_engine/result.hpp"
#include "qc_engine/scan/picture.hpp"

namespace qc_engine::scan::interframe {

// Range (0 unspecified, 1 limited, 2 full) and the ITU-T H.273 code points (2 = unspecified;
// matrix 0 means the planes carry G, B, R).
struct ColourCodes {
  int range = 0;
  int primaries = 2;
  int transfer = 2;
  int matrix = 2;
  bool operator==(const ColourCodes&) const = default;
};

// What the container tells a decoder about the track.
struct CodecParameters {
  std::vector<uint8_t> extradata;  // the avcC / hvcC payload, empty for Motion JPEG
  uint32_t width = 0;
  uint32_t height = 0;
  int pixel_format = -1;  // libavutil AVPixelFormat; -1 when the container does not say
  ColourCodes colour;
  // Frames the decoder must hold back to return them in presentation order; none when the
  // parameter sets do not tell.
  std::optional<uint32_t> reorder_depth;
};

// Seconds per track unit = num / den.
struct TimeBase {
  int64_t num = 1;
  int64_t den = 1;
  double seconds(int64_t t) const {
    return (static_cast<double>(num) / static_cast<double>(den)) * static_cast<double>(t);
  }
};

struct Packet {
  std::span<const uint8_t> data;
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  TimeBase time_base;
  int stream_index = 0;
  bool key = false;
};

// What a decoder says about the frames it returns.
struct OutputParameters {
  uint32_t width = 0;  // 0: not reported
  uint32_t height = 0;
  std::optional<int> pixel_format;  // libavutil AVPixelFormat
  ColourCodes colour;
};

struct Plane {
  const uint8_t* data = nullptr;
  size_t stride = 0;  // bytes per row
  size_t bytes = 0;   // readable bytes from data on
};

struct Frame {
  std::optional<int64_t> timestamp;
  std::optional<ColourCodes> colour;
  std::vector<Plane> planes;
  std::shared_ptr<const void> storage;  // keeps the plane bytes alive
};

struct Received {
  enum class Kind {
    Frame,           // a picture
    NeedsInput,      // send more packets first
    Ended,           // nothing more after a flush
    ParametersOnly,  // new codec parameters, no picture
    NotVideo,        // anything else
  };
  Kind kind = Kind::NeedsInput;
  Frame frame;
};

// The one interface of the software and accelerated decoders.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual Status set_thread_count(unsigned count) = 0;
  virtual Status send(const Packet& packet) = 0;
  // Needing more input or having ended is no error: see Received::Kind.
  virtual Result<Received> receive() = 0;
  // Tells the decoder no more packets follow, so it gives up the frames it holds back.
  virtual Status flush() = 0;
  virtual std::optional<OutputParameters> output() const = 0;
};

struct Codec {
  enum class Kind { H264, Hevc, MotionJpeg };
  Kind kind = Kind::H264;

  // Exact four-character codes only; none for anything else.
  static std::optional<Codec> from_fourcc(std::string_view code);
  // A libavcodec software decoder opened with decoder_thread_count() threads.
  Result<std::unique_ptr<Decoder>> decoder(const CodecParameters& parameters) const;
  bool operator==(const Codec&) const = default;
};

// Available parallelism capped at 4; 1 when the platform cannot tell (0).
unsigned decoder_thread_count(unsigned available);
unsigned decoder_thread_count();

// The accelerated H.264 decoder: libavcodec over a VA-API device found at run time.
// Fails with the bare cause; the route puts its own prefix in front.
Result<std::unique_ptr<Decoder>> open_accelerated_h264(const CodecParameters& parameters);
using AcceleratedFactory = std::function<Result<std::unique_ptr<Decoder>>(const CodecParameters&)>;

// The colour codes of the track, taken once.
ColourCodes stream_colour(const CodecParameters& parameters);

// A sample's place on the movie timeline, in track units.
struct Placement {
  int64_t time = 0;
  int64_t duration = 0;
};

// Samples sent and not yet returned, by packet timestamp; none: no edit shows the sample.
class PendingFrames {
 public:
  static constexpr size_t LIMIT = 256;
  Status add(int64_t timestamp, std::optional<Placement> place);
  // Removes and returns the entry; none when the timestamp was never sent or already returned.
  std::optional<std::optional<Placement>> take(int64_t timestamp);
  // A sample that the movie shows is still waiting for its frame.
  bool awaits_presented() const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<int64_t, std::optional<Placement>> entries_;
};

// Takes every frame the decoder has ready, to the sink.
Status drain(Decoder& decoder, PendingFrames& pending_frames, TimeBase time_base, const picture::Grid& grid,
             const ColourCodes& stream, bool accelerated, const std::atomic<bool>& cancel, const PictureSink& sink);

// Y, Cb and Cr planes of the grid, full range, 3 × cells bytes.
Result<std::vector<uint8_t>> pixels(const Frame& frame, const OutputParameters& output, const ColourCodes& stream,
                                    uint32_t grid_width, uint32_t grid_height);

struct EditSegment {
  enum class Kind { Empty, Dwell, Normal };
  Kind kind = Kind::Normal;
  uint32_t rate = 0x10000;  // 16.16 fixed point
};

// Empty edits anywhere, at most one normal edit at normal speed, nothing else.
Status check_edit_list(std::span<const EditSegment> segments);

// One stored sample as the feeding loop needs it.
struct SampleFacts {
  int64_t dts = 0;
  int32_t composition_offset = 0;
  uint32_t duration = 0;
  uint32_t index = 0;  // 0-based
  uint32_t description_id = 0;
  bool sync = false;
};

// The track's samples in decode order, with their timeline places and bytes.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The next sample; none after the last.
  virtual std::optional<Result<SampleFacts>> next() = 0;
  // Where the sample last returned sits on the movie timeline; none when no edit shows it.
  virtual std::optional<Placement> place(const SampleFacts& sample, int64_t pts) = 0;
  // The bytes of the sample last returned.
  virtual Result<std::span<const uint8_t>> read(const SampleFacts& sample) = 0;
};

// Whether frames of this size are reduced to the grid on a thread of their own while the next
// one decodes, rather than between decodes.
bool reduce_aside(uint64_t frame_width, uint64_t frame_height);

// Everything after opening: every sample through the decoder, then flush, final drain and the
// check that every presented sample came back. `aside`: see reduce_aside().
Status feed(Decoder& decoder, SampleSource& samples, TimeBase time_base, int stream_index, const picture::Grid& grid,
            const ColourCodes& stream, bool accelerated, bool aside, const std::atomic<bool>& cancel,
            const PictureSink& sink);

// The route: every presented frame of the track, as pictures on the grid, to the sink in the
// order the decoder returns them. Success also when the cancel flag stopped it.
Status scan(const std::string& path, size_t track_index, bool accelerated, uint32_t grid_width, uint32_t grid_height,
            const std::atomic<bool>& cancel, const PictureSink& sink);
// The same with another accelerated decoder in place of the VA-API one.
Status scan(const std::string& path, size_t track_index, bool accelerated, uint32_t grid_width, uint32_t grid_height,
            const std::atomic<bool>& cancel, const PictureSink& sink, const AcceleratedFactory& open_accelerated);

}  // namespace qc_engine::scan::interframe
