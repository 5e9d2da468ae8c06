// Opening a movie for the inter-frame route and walking its video track through a decoder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mov/codec_codes.hpp"
#include "mov/movie.hpp"
#include "mov/movie_file.hpp"
#include "qc_engine/prores/parameter_sets.hpp"
#include "qc_engine/prores/samples.hpp"
#include "qc_engine/scan/interframe.hpp"

namespace qc_engine::scan::interframe {
namespace {

// Most significant byte first, giving the four-character text that Codec::from_fourcc is looked up
// by.
std::string fourcc_text(uint32_t code) {
  return std::string{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// What the container's 'colr' atom says, in the decoder's terms.
ColourCodes container_colour(const mov::StreamParameters& stream) {
  // Codes stay at their defaults when there is no colr atom, or when its kind is neither nclc nor
  // nclx.
  ColourCodes codes;
  if (!stream.colr) return codes;
  const auto& colr = *stream.colr;
  if (colr.kind != prores::ColrAtom::Kind::Nclc && colr.kind != prores::ColrAtom::Kind::Nclx) return codes;
  codes.primaries = colr.primaries;
  codes.transfer = colr.transfer;
  codes.matrix = colr.matrix;
  // Only nclx carries a range flag, written as 2 for full range and 1 for limited; nclc leaves the
  // range at its default.
  if (colr.kind == prores::ColrAtom::Kind::Nclx) codes.range = colr.full_range ? 2 : 1;
  return codes;
}

CodecParameters codec_parameters(const mov::Track& track) {
  CodecParameters parameters;
  // The stream's config record goes to the decoder as extradata; a missing width or height becomes
  // 0.
  parameters.extradata = track.stream.config;
  parameters.width = track.stream.width.value_or(0);
  parameters.height = track.stream.height.value_or(0);
  parameters.colour = container_colour(track.stream);
  // Without it the H.264 decoder learns the depth from the first frame out of order, which
  // it then drops.
  const auto code = track.descriptions.empty() ? 0 : track.descriptions.front().fourcc;
  // The depth comes from the first sequence parameter set in the avcC record; if the record holds
  // none, or that set does not parse, reorder_depth keeps its default.
  if (mov::is_family(code, mov::CodecFamily::H264) && !track.stream.config.empty()) {
    const auto sets = prores::avcc_sequence_parameter_sets(track.stream.config);
    if (sets && !sets->empty()) {
      if (const auto sps = prores::parse_h264_sps(sets->front()))
        parameters.reorder_depth = prores::h264_reorder_depth(*sps);
    }
  }
  return parameters;
}

std::vector<EditSegment> gate_segments(const mov::Track& track) {
  std::vector<EditSegment> out;
  // Each mov edit kind maps to the gate's kind, with anything but Empty and Dwell becoming Normal;
  // only the kind and rate are carried, and that is all check_edit_list receives.
  for (const auto& segment : track.edit_segments()) {
    EditSegment gate;
    gate.kind = segment.kind == mov::EditKind::Empty   ? EditSegment::Kind::Empty
                : segment.kind == mov::EditKind::Dwell ? EditSegment::Kind::Dwell
                                                       : EditSegment::Kind::Normal;
    gate.rate = segment.rate;
    out.push_back(gate);
  }
  return out;
}

// Hands the decoder loop one sample at a time: next() advances the iterator and keeps the sample's
// location in current_, place() maps its time through the edit list, and read() loads the bytes at
// current_. read() ignores its argument, so it must follow the next() that returned that sample.
class TrackSource final : public SampleSource {
 public:
  // movie must outlive the source, since movie_ and track_ refer into it; edits apply only when
  // the movie has a movie header and the track has an edit list.
  TrackSource(const mov::Movie& movie, size_t track_index, int fd, uint64_t file_length)
      : movie_(movie),
        track_(movie.tracks[track_index]),
        track_index_(track_index),
        fd_(fd),
        file_length_(file_length),
        samples_(prores::track_samples(track_)),
        segments_(track_.edit_segments()),
        edits_apply_(movie.has_movie_header && track_.has_edit_list) {}

  std::optional<Result<SampleFacts>> next() override {
    auto item = samples_.next();
    if (!item) return std::nullopt;
    // A sample that fails to resolve is passed up as a failure and leaves current_ at the previous
    // sample.
    if (!*item) return Result<SampleFacts>(item->failure());
    current_ = item->value();
    SampleFacts facts;
    facts.dts = current_.dts;
    facts.composition_offset = current_.composition_offset;
    facts.duration = current_.duration;
    facts.index = current_.index;
    facts.description_id = current_.description_id;
    facts.sync = current_.sync;
    return Result<SampleFacts>(facts);
  }

  std::optional<Placement> place(const SampleFacts& sample, int64_t pts) override {
    // Without edits, the decoder's presentation time and the sample's duration pass through
    // unchanged.
    if (!edits_apply_) return Placement{pts, sample.duration};
    // Segments are tried in order, and the first that yields a timing places the sample; a sample
    // for which no segment yields one gets nullopt.
    for (const auto& segment : segments_) {
      const auto timing =
          mov::edited_timing(segment, pts, sample.dts, sample.duration, movie_.movie_timescale, track_.media_timescale);
      if (timing) return Placement{timing->pts, timing->duration};
    }
    return std::nullopt;
  }

  Result<std::span<const uint8_t>> read(const SampleFacts&) override {
    // The bytes land in buffer_, so the returned span is valid only until the next read().
    if (auto read = prores::read_local_sample(movie_, fd_, track_index_, current_, file_length_, buffer_); !read) {
      return read.failure();
    }
    return std::span<const uint8_t>(buffer_);
  }

 private:
  const mov::Movie& movie_;
  const mov::Track& track_;
  size_t track_index_;
  int fd_;
  uint64_t file_length_;
  prores::TrackSamples samples_;
  std::vector<mov::EditSegment> segments_;
  bool edits_apply_;
  prores::SampleLocation current_;
  std::vector<uint8_t> buffer_;  // reused for every sample
};

}  // namespace

Status scan(const std::string& path, size_t track_index, bool accelerated, uint32_t grid_width, uint32_t grid_height,
            const std::atomic<bool>& cancel, const PictureSink& sink) {
  return scan(path, track_index, accelerated, grid_width, grid_height, cancel, sink, open_accelerated_h264);
}

Status scan(const std::string& path, size_t track_index, bool accelerated, uint32_t grid_width, uint32_t grid_height,
            const std::atomic<bool>& cancel, const PictureSink& sink, const AcceleratedFactory& open_accelerated) {
  // The file is opened once: the container parser gets a duplicate descriptor, while samples are
  // read through the original one.
  const auto file = mov::MovieFile::open(path);
  if (!file) return fail("Opening the movie: " + file.error());
  const uint64_t file_length = file->size();
  const auto container = file->duplicate();
  if (!container) return fail(container.error());

  auto opened = mov::open(container->fd());
  if (!opened) return fail("Reading the movie container: " + opened.error());
  const mov::Movie& movie = *opened;
  if (track_index >= movie.tracks.size()) return fail("The video track is missing.");
  const mov::Track& track = movie.tracks[track_index];

  const char* unsupported = "The built-in scan does not support this video codec.";
  // A track with no sample description and a fourcc that Codec does not know both fail with the
  // same message.
  if (track.descriptions.empty()) return fail(unsupported);
  const auto codec = Codec::from_fourcc(fourcc_text(track.descriptions.front().fourcc));
  if (!codec) return fail(unsupported);

  // The edit list is judged before any decoder is opened, and its failure is returned as it
  // stands.
  if (track.has_edit_list) {
    const auto segments = gate_segments(track);
    if (auto gate = check_edit_list(segments); !gate) return gate;
  }

  const CodecParameters parameters = codec_parameters(track);
  std::unique_ptr<Decoder> decoder;
  // The accelerated path goes through the injected factory, which the shorter overload sets to
  // open_accelerated_h264; otherwise the codec makes its own decoder.
  if (accelerated) {
    auto made = open_accelerated(parameters);
    if (!made) return fail("Opening accelerated H.264 decoder: " + made.error());
    decoder = std::move(made).value();
  } else {
    auto made = codec->decoder(parameters);
    if (!made) return made.failure();
    decoder = std::move(made).value();
  }
  if (auto threads = decoder->set_thread_count(decoder_thread_count()); !threads) {
    return fail("Opening the built-in decoder: " + threads.error());
  }
  const ColourCodes stream = stream_colour(parameters);
  const TimeBase time_base{track.stream.time_base_num, track.stream.time_base_den};

  const auto grid = picture::Grid{grid_width, grid_height};
  TrackSource samples(movie, track_index, file->fd(), file_length);
  const bool aside = reduce_aside(parameters.width, parameters.height);
  return feed(*decoder, samples, time_base, static_cast<int>(track_index), grid, stream, accelerated, aside, cancel,
              sink);
}

}  // namespace qc_engine::scan::interframe
