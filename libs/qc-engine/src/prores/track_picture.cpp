/*
 * Reads the picture metadata of a movie track: when its single sample description is ProRes, the
 * first sample's frame header is read straight from the file. Reading is bounded step by step: the
 * sample must be valid for the file, its first eight bytes must give a frame size and the 'icpf'
 * tag, and the two-byte header size must fit inside the frame before the rest of the header is
 * read and parsed. Any failed step gives no header rather than an error, and read_track passes the
 * description fields, stream config and optional header to the shared metadata reader.
 */
#include "prores/track_picture.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mov/codec_codes.hpp"
#include "mov/movie.hpp"
#include "qc_engine/prores/picture_metadata.hpp"
#include "qc_engine/prores/prores_header.hpp"
#include "qc_engine/prores/samples.hpp"

namespace qc_engine::prores::picture_metadata {

namespace {

using mov::fourcc;

// Loops because pread may return fewer bytes than asked; EINTR is retried, while end of file or
// any other error gives false.
bool read_exactly(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = pread(fd, out.data() + done, out.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Big-endian 32-bit read, as the frame's size and tag are stored.
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// Frame size and 'icpf', then the header of 8 bytes in (the frame header's fields follow).
constexpr uint32_t kFramePrefixBytes = 8;
// The smallest frame size accepted: the 8-byte prefix plus the shortest frame header allowed.
constexpr uint32_t kMinFrameBytes = 28;

}  // namespace

std::optional<ProResFrameHeader> read_first_frame_header(const mov::Movie& movie, int fd, size_t track_index) {
  const auto location = sample_at(movie.tracks[track_index], 0);
  if (!location) return std::nullopt;
  if (!validate_local_sample(movie, track_index, *location, movie.file_size)) return std::nullopt;
  if (location->size < kFramePrefixBytes) return std::nullopt;
  uint8_t prefix[kFramePrefixBytes];
  if (!read_exactly(fd, location->offset, prefix)) return std::nullopt;
  const uint32_t frame_size = be32(prefix);
  if (be32(prefix + 4) != fourcc("icpf")) return std::nullopt;
  // The frame must cover at least the minimal frame and lie inside the stored sample.
  if (frame_size < kMinFrameBytes || frame_size > location->size) return std::nullopt;
  std::vector<uint8_t> header(2);
  if (!read_exactly(fd, location->offset + kFramePrefixBytes, header)) return std::nullopt;
  // The big-endian header size counts its own two bytes, which is why only header_size minus 2
  // bytes are read next, starting after them.
  const uint32_t header_size = uint32_t(header[0] << 8 | header[1]);
  if (header_size < kMinFrameHeaderBytes || header_size > frame_size - kFramePrefixBytes) return std::nullopt;
  header.resize(header_size);
  // The first two bytes are kept in place, so parse_frame_header sees the whole header, size field
  // included.
  if (!read_exactly(fd, location->offset + kFramePrefixBytes + 2, std::span(header).subspan(2))) {
    return std::nullopt;
  }
  auto parsed = parse_frame_header(header);
  if (!parsed) return std::nullopt;
  return *parsed;
}

PictureMetadata read_track(const mov::Movie& movie, int fd, size_t track_index) {
  const mov::Track& track = movie.tracks[track_index];
  // Zero or several sample descriptions give default metadata without reading the file.
  if (track.descriptions.size() != 1) return {};
  const mov::SampleDescription& only = track.descriptions.front();
  std::optional<ProResFrameHeader> header;
  if (mov::is_prores(only.fourcc)) header = read_first_frame_header(movie, fd, track_index);
  return read(Description{only.fourcc, only.fiel, only.colr}, track.stream.config, header);
}

}  // namespace qc_engine::prores::picture_metadata
