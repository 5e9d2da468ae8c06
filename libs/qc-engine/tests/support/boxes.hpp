#pragma once
// A test-only byte builder for QuickTime / ISO boxes: forge movies (false sizes, huge counts,
// odd edit lists, broken tables, several sample descriptions) or patch ffmpeg-made ones.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qc_test {

using Bytes = std::vector<uint8_t>;

// Big-endian field writer.
class Fields {
 public:
  Fields& u8(uint32_t v);
  Fields& u16(uint32_t v);
  Fields& u24(uint32_t v);
  Fields& u32(uint64_t v);
  Fields& u64(uint64_t v);
  Fields& code(const std::string& four);  // four characters
  Fields& bytes(const Bytes& b);
  Fields& zeros(size_t n);
  Fields& f64(double v);
  const Bytes& data() const { return data_; }
  operator Bytes() const { return data_; }

 private:
  Bytes data_;
};

Bytes cat(std::initializer_list<Bytes> parts);
// A box whose size field is right.
Bytes box(const std::string& type, const Bytes& payload);
Bytes box(const std::string& type, std::initializer_list<Bytes> children);
// A full box: version and flags before the payload.
Bytes full_box(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload);
// A box whose size field says `size`, whatever it holds.
Bytes forged_box(const std::string& type, uint32_t size, const Bytes& payload);

// --- Movie forging ---------------------------------------------------------------------

struct ForgedTrack {
  std::string handler = "vide";
  uint32_t track_id = 1;
  uint32_t tkhd_flags = 3;
  uint32_t timescale = 600;
  std::optional<uint32_t> duration;                 // media units; default: the sum of the deltas
  std::vector<Bytes> descriptions;                  // whole 'stsd' entries (see video_entry, sound_entry)
  std::vector<std::pair<uint32_t, uint32_t>> stts;  // (count, delta)
  std::vector<std::pair<uint32_t, int32_t>> ctts;
  std::optional<std::vector<uint32_t>> stss;
  uint32_t constant_size = 0;
  std::vector<uint32_t> sizes;           // with constant_size 0
  std::optional<uint32_t> sample_count;  // default: sizes.size()
  std::vector<std::array<uint32_t, 3>> stsc = {{1, 1, 1}};
  std::vector<uint64_t> chunk_offsets;  // absolute; empty: one chunk per sample laid out in 'mdat'
  bool wide_offsets = false;
  std::optional<std::vector<std::array<int64_t, 3>>> elst;  // (segment duration, media time, rate 16.16)
  std::vector<uint32_t> timecode_refs;
  std::vector<Bytes> dref_entries;  // empty: one self-contained 'url '
  std::vector<Bytes> extra_trak_children;
};

struct ForgedMovie {
  std::optional<std::string> brand = "qt  ";
  uint32_t timescale = 600;
  uint32_t duration = 0;  // 0: longest track converted
  bool mvhd = true;
  std::vector<ForgedTrack> tracks;
  Bytes mdat;                     // sample data placed after 'moov'; chunk offsets default into it
  std::vector<Bytes> moov_extra;  // e.g. 'mvex'
  std::vector<Bytes> trailing;    // top-level boxes after 'mdat' (e.g. 'moof')
};

// ftyp, moov, mdat (and trailing boxes). Sample data of each track without explicit chunk
// offsets is `size` bytes of its own per sample, laid out in 'mdat' track after track.
Bytes make_movie(const ForgedMovie& spec);

// A visual sample entry (fixed 70-byte fields) with extension atoms.
Bytes video_entry(const std::string& code, uint16_t width, uint16_t height, const std::vector<Bytes>& atoms = {},
                  uint16_t dref = 1);
// A QuickTime sound description of version 0, 1 or 2 with extension atoms.
struct SoundEntryFields {
  uint16_t version = 0;
  uint16_t channels = 2;
  uint16_t bits = 16;
  uint32_t rate = 48000;
  // v1
  uint32_t samples_per_packet = 1, bytes_per_packet = 2, bytes_per_frame = 4, bytes_per_sample = 2;
  // v2
  uint32_t v2_channels = 2, v2_bits = 16, v2_flags = 0, v2_bytes_per_packet = 4, v2_frames_per_packet = 1;
};
Bytes sound_entry(const std::string& code, const SoundEntryFields& sound, const std::vector<Bytes>& atoms = {},
                  uint16_t dref = 1);

// --- Files ------------------------------------------------------------------------------

Bytes read_file(const std::string& path);
// An anonymous in-memory file holding `data`, open for reading; the caller closes it.
int memory_fd(const Bytes& data);
void write_file(const std::string& path, const Bytes& data);

// Byte offset of the n-th box (0-based, depth-first file order) with this path of types,
// e.g. {"moov", "trak", "tkhd"}; nothing when absent.
std::optional<size_t> find_box(const Bytes& file, const std::vector<std::string>& path, size_t nth = 0);
// Every box boundary (start offsets of every box at every depth of the container boxes).
std::vector<size_t> box_starts(const Bytes& file);
void put_u32(Bytes& data, size_t offset, uint32_t value);
void put_u24(Bytes& data, size_t offset, uint32_t value);

}  // namespace qc_test
