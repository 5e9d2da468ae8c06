/*
 * Builds in-memory movie files for tests and locates boxes inside them. Fields is a big-endian
 * byte writer. box and full_box wrap a payload in a size and type header, and video_entry and
 * sound_entry lay out sample descriptions. make_movie builds the ftyp, moov and mdat boxes from a
 * ForgedMovie, fills in sample bytes and points chunk offsets at them. walk, find_box and
 * box_starts read the bytes back so tests can find a box and overwrite it with put_u32 or put_u24.
 * write_file and memory_fd pass the result to the code under test.
 */
#include "support/boxes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qc_test {

// Keeps only the low 8 bits. The wider writers call it from the most significant byte down, so
// u16(0x1234) appends 0x12 then 0x34.
Fields& Fields::u8(uint32_t v) {
  data_.push_back(uint8_t(v));
  return *this;
}
Fields& Fields::u16(uint32_t v) { return u8(v >> 8).u8(v); }
Fields& Fields::u24(uint32_t v) { return u8(v >> 16).u16(v); }
// The argument is 64 bits wide, but only the low 32 bits are written, so larger values wrap
// silently.
Fields& Fields::u32(uint64_t v) { return u16(uint32_t(v >> 16) & 0xFFFF).u16(uint32_t(v) & 0xFFFF); }
Fields& Fields::u64(uint64_t v) { return u32(v >> 32).u32(v & 0xFFFFFFFF); }
// Writes exactly four bytes: a short code is padded with spaces and a longer one is cut, so "ab"
// becomes "ab  ".
Fields& Fields::code(const std::string& four) {
  for (size_t i = 0; i < 4; ++i) u8(i < four.size() ? uint8_t(four[i]) : ' ');
  return *this;
}
Fields& Fields::bytes(const Bytes& b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}
Fields& Fields::zeros(size_t n) {
  data_.insert(data_.end(), n, 0);
  return *this;
}
// Writes the raw IEEE-754 bit pattern in big-endian order.
Fields& Fields::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return u64(bits);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the size exactly as given, without checking it against the payload, so tests can build
// boxes that misstate their length.
Bytes forged_box(const std::string& type, uint32_t size, const Bytes& payload) {
  return Fields().u32(size).code(type).bytes(payload);
}

// The size counts the 8-byte header, so a 4-byte payload gives a size of 12.
Bytes box(const std::string& type, const Bytes& payload) {
  return forged_box(type, uint32_t(payload.size() + 8), payload);
}

Bytes box(const std::string& type, std::initializer_list<Bytes> children) { return box(type, cat(children)); }

// A version byte and 24-bit flags come before the payload.
Bytes full_box(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload) {
  return box(type, Fields().u8(version).u24(flags).bytes(payload));
}

Bytes video_entry(const std::string& code, uint16_t width, uint16_t height, const std::vector<Bytes>& atoms,
                  uint16_t dref) {
  Fields f;
  f.zeros(6).u16(dref).u16(0).u16(0).code("appl").u32(0).u32(512).u16(width).u16(height);
  f.u32(0x480000).u32(0x480000).u32(0).u16(1).zeros(32).u16(24).u16(0xFFFF);
  for (const auto& a : atoms) f.bytes(a);
  return box(code, f);
}

// Version 2 uses its own fixed layout with the rate stored as a double. Versions 0 and 1 store the
// rate as 16.16 fixed point, so 48000 becomes 0xBB800000, and rates of 65536 or more lose their
// high bits. Version 1 appends four more 32-bit fields.
Bytes sound_entry(const std::string& code, const SoundEntryFields& s, const std::vector<Bytes>& atoms, uint16_t dref) {
  Fields f;
  f.zeros(6).u16(dref).u16(s.version).u16(0).u32(0);
  if (s.version == 2) {
    f.u16(3).u16(16).u16(0xFFFE).u16(0).u32(0x10000);
    f.u32(72).f64(double(s.rate)).u32(s.v2_channels).u32(0x7F000000).u32(s.v2_bits).u32(s.v2_flags);
    f.u32(s.v2_bytes_per_packet).u32(s.v2_frames_per_packet);
  } else {
    f.u16(s.channels).u16(s.bits).u16(0).u16(0).u32(uint64_t(s.rate) << 16);
    if (s.version == 1)
      f.u32(s.samples_per_packet).u32(s.bytes_per_packet).u32(s.bytes_per_frame).u32(s.bytes_per_sample);
  }
  for (const auto& a : atoms) f.bytes(a);
  return box(code, f);
}

namespace {

// An explicit duration wins. Otherwise the stts entries are summed, so {{10,100},{2,50}} gives
// 1100.
uint64_t track_duration(const ForgedTrack& t) {
  if (t.duration) return *t.duration;
  uint64_t sum = 0;
  for (auto [count, delta] : t.stts) sum += uint64_t(count) * delta;
  return sum;
}

// The override lets a test claim a different number of samples than the sizes list holds.
uint32_t sample_count(const ForgedTrack& t) { return t.sample_count ? *t.sample_count : uint32_t(t.sizes.size()); }

// A nonzero constant_size applies to every sample. Otherwise sizes is indexed, so i must stay
// below sizes.size().
uint64_t sample_bytes(const ForgedTrack& t, uint32_t i) { return t.constant_size ? t.constant_size : t.sizes[i]; }

// data_start is the file offset of this track's first sample; it is used only when chunk_offsets
// is empty. The movie-scale duration scales the media duration, so 1100 at timescale 100 under
// movie scale 600 gives 6600. A zero timescale gives 0 to avoid dividing by zero.
Bytes make_trak(const ForgedTrack& t, uint64_t data_start, uint32_t movie_scale) {
  const uint64_t media = track_duration(t);
  const uint64_t movie_dur = t.timescale ? media * movie_scale / t.timescale : 0;
  Bytes tkhd = full_box("tkhd", 0, t.tkhd_flags,
                        Fields()
                            .u32(0)
                            .u32(0)
                            .u32(t.track_id)
                            .u32(0)
                            .u32(movie_dur)
                            .zeros(8)
                            .u16(0)
                            .u16(0)
                            .u16(t.handler == "soun" ? 0x100 : 0)
                            .u16(0)
                            .u32(0x10000)
                            .u32(0)
                            .u32(0)
                            .u32(0)
                            .u32(0x10000)
                            .u32(0)
                            .u32(0)
                            .u32(0)
                            .u32(0x40000000)
                            .u32(0)
                            .u32(0));
  Bytes edts;
  // Media time and rate go through int32, so negative values keep their two's-complement form in
  // the 32-bit fields.
  if (t.elst) {
    Fields e;
    e.u32(t.elst->size());
    for (const auto& [dur, mt, rate] : *t.elst)
      e.u32(uint64_t(dur)).u32(uint32_t(int32_t(mt))).u32(uint32_t(int32_t(rate)));
    edts = box("edts", full_box("elst", 0, 0, e));
  }
  Bytes tref;
  if (!t.timecode_refs.empty()) {
    Fields ids;
    for (uint32_t id : t.timecode_refs) ids.u32(id);
    tref = box("tref", box("tmcd", ids));
  }
  Bytes mdhd = full_box("mdhd", 0, 0, Fields().u32(0).u32(0).u32(t.timescale).u32(media).u16(0x55C4).u16(0));
  Bytes hdlr = full_box("hdlr", 0, 0, Fields().code("mhlr").code(t.handler).zeros(12).u8(0));
  Fields dref_payload;
  // With no entries given, one url entry with flag 1 is written, marking the data as stored in the
  // same file.
  if (t.dref_entries.empty()) {
    dref_payload.u32(1).bytes(full_box("url ", 0, 1, {}));
  } else {
    dref_payload.u32(t.dref_entries.size());
    for (const auto& e : t.dref_entries) dref_payload.bytes(e);
  }
  Bytes dinf = box("dinf", full_box("dref", 0, 0, dref_payload));

  Fields stsd;
  stsd.u32(t.descriptions.size());
  for (const auto& d : t.descriptions) stsd.bytes(d);
  Fields stts;
  stts.u32(t.stts.size());
  for (auto [c, d] : t.stts) stts.u32(c).u32(d);
  Bytes ctts;
  // ctts is written only when entries exist. stss is written whenever the optional is set, even
  // when it is empty. An absent box is an empty Bytes, which adds nothing to stbl.
  if (!t.ctts.empty()) {
    Fields f;
    f.u32(t.ctts.size());
    for (auto [c, o] : t.ctts) f.u32(c).u32(uint32_t(o));
    ctts = full_box("ctts", 0, 0, f);
  }
  Bytes stss;
  if (t.stss) {
    Fields f;
    f.u32(t.stss->size());
    for (uint32_t n : *t.stss) f.u32(n);
    stss = full_box("stss", 0, 0, f);
  }
  Fields stsz;
  // When constant_size is nonzero, no per-sample size table follows the count.
  stsz.u32(t.constant_size).u32(sample_count(t));
  if (!t.constant_size)
    for (uint32_t s : t.sizes) stsz.u32(s);
  Fields stsc;
  stsc.u32(t.stsc.size());
  for (const auto& e : t.stsc) stsc.u32(e[0]).u32(e[1]).u32(e[2]);
  std::vector<uint64_t> offsets = t.chunk_offsets;
  // Without explicit offsets, each sample gets its own chunk, packed end to end: sizes {3,5} from
  // 100 give offsets 100 and 103.
  if (offsets.empty()) {
    uint64_t at = data_start;
    for (uint32_t i = 0; i < sample_count(t); ++i) {
      offsets.push_back(at);
      at += sample_bytes(t, i);
    }
  }
  Fields stco;
  stco.u32(offsets.size());
  // wide_offsets chooses a co64 box with 64-bit entries; otherwise stco keeps only the low 32
  // bits.
  for (uint64_t o : offsets) t.wide_offsets ? stco.u64(o) : stco.u32(o);
  Bytes stbl =
      box("stbl", {full_box("stsd", 0, 0, stsd), full_box("stts", 0, 0, stts), ctts, stss, full_box("stsz", 0, 0, stsz),
                   full_box("stsc", 0, 0, stsc), full_box(t.wide_offsets ? "co64" : "stco", 0, 0, stco)});
  Bytes minf = box("minf", {dinf, stbl});
  Bytes mdia = box("mdia", {mdhd, hdlr, minf});
  Bytes extra;
  for (const auto& e : t.extra_trak_children) extra.insert(extra.end(), e.begin(), e.end());
  return box("trak", {tkhd, edts, tref, mdia, extra});
}

// The movie duration is the longest track duration converted to the movie timescale, unless
// spec.duration is nonzero. The mvhd box is left out when spec.mvhd is false.
Bytes make_moov(const ForgedMovie& spec, uint64_t data_start) {
  uint64_t longest = 0;
  for (const auto& t : spec.tracks) {
    if (t.timescale) longest = std::max(longest, track_duration(t) * spec.timescale / t.timescale);
  }
  Fields moov;
  if (spec.mvhd) {
    moov.bytes(full_box("mvhd", 0, 0,
                        Fields()
                            .u32(0)
                            .u32(0)
                            .u32(spec.timescale)
                            .u32(spec.duration ? spec.duration : longest)
                            .u32(0x10000)
                            .u16(0x100)
                            .zeros(10)
                            .u32(0x10000)
                            .u32(0)
                            .u32(0)
                            .u32(0)
                            .u32(0x10000)
                            .u32(0)
                            .u32(0)
                            .u32(0)
                            .u32(0x40000000)
                            .zeros(24)
                            .u32(spec.tracks.size() + 1)));
  }
  // Generated samples start after the raw spec.mdat bytes. The cursor only moves for tracks
  // without explicit offsets, the same order in which make_movie appends their bytes.
  uint64_t at = data_start + spec.mdat.size();
  for (const auto& t : spec.tracks) {
    moov.bytes(make_trak(t, at, spec.timescale));
    if (t.chunk_offsets.empty())
      for (uint32_t i = 0; i < sample_count(t); ++i) at += sample_bytes(t, i);
  }
  for (const auto& e : spec.moov_extra) moov.bytes(e);
  return box("moov", moov);
}

}  // namespace

// The first moov build, at offset 0, only measures its size. Every field has a fixed width, so the
// second build has the same size, and data_start lands just past the 8-byte mdat header.
Bytes make_movie(const ForgedMovie& spec) {
  Bytes ftyp;
  if (spec.brand) ftyp = box("ftyp", Fields().code(*spec.brand).u32(0x200).code(*spec.brand));
  const uint64_t guess = make_moov(spec, 0).size();
  const uint64_t data_start = ftyp.size() + guess + 8;
  Bytes moov = make_moov(spec, data_start);
  Bytes data = spec.mdat;
  size_t track_no = 0;
  for (const auto& t : spec.tracks) {
    ++track_no;
    // Tracks with explicit chunk offsets get no generated sample bytes.
    if (!t.chunk_offsets.empty()) continue;
    // Each sample is filled with the byte track_no*16+i, cut to 8 bits, so track 2 sample 3 is
    // filled with 35 and tests can tell samples apart.
    for (uint32_t i = 0; i < sample_count(t); ++i)
      data.insert(data.end(), sample_bytes(t, i), uint8_t(track_no * 16 + i));
  }
  Bytes out = cat({ftyp, moov, box("mdat", data)});
  for (const auto& b : spec.trailing) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Has no error check: a file that cannot be opened reads as an empty vector.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Throws if either opening or writing failed, since both leave the stream in a failed state.
void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The loop handles short writes. pwrite leaves the file position at 0, so a reader of the returned
// descriptor starts at the beginning. The caller owns the descriptor and must close it.
int memory_fd(const Bytes& data) {
  const int fd = memfd_create("movie", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = pwrite(fd, data.data() + done, data.size() - done, off_t(done));
    if (n <= 0) throw std::runtime_error("memfd write failed");
    done += size_t(n);
  }
  return fd;
}

namespace {

// Reads a big-endian value with no bounds check; the caller must ensure four bytes remain.
uint32_t get_u32(const Bytes& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Only these types are walked into; every other box is treated as a leaf.
bool is_container(const std::string& type) {
  for (const char* c :
       {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex", "moof", "traf", "tref", "udta"}) {
    if (type == c) return true;
  }
  return false;
}

// Visits boxes depth-first in file order and passes the type path from the top level. A size of 1
// means a 64-bit size follows, and 0 means the box runs to the end of the enclosing range. The
// walk stops at the first box that is shorter than its header or overruns its range, and when
// fewer than 8 bytes remain.
template <class Visit>
void walk(const Bytes& d, size_t begin, size_t end, std::vector<std::string>& path, Visit&& visit) {
  size_t at = begin;
  while (end - at >= 8) {
    uint64_t size = get_u32(d, at);
    const std::string type(reinterpret_cast<const char*>(&d[at + 4]), 4);
    size_t header = 8;
    // If fewer than 16 bytes remain, a size of 1 stays smaller than the 8-byte header, and the
    // walk stops.
    if (size == 1 && end - at >= 16) {
      size = uint64_t(get_u32(d, at + 8)) << 32 | get_u32(d, at + 12);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    path.push_back(type);
    visit(path, at);
    if (is_container(type)) walk(d, at + header, at + size_t(size), path, visit);
    path.pop_back();
    at += size_t(size);
  }
}

}  // namespace

// Returns the header offset of the nth match (counting from 0) of the exact path from the top
// level. For example, {"moov","trak"} with nth 1 finds the second track.
std::optional<size_t> find_box(const Bytes& file, const std::vector<std::string>& path, size_t nth) {
  std::optional<size_t> found;
  size_t seen = 0;
  std::vector<std::string> current;
  walk(file, 0, file.size(), current, [&](const std::vector<std::string>& p, size_t at) {
    // Because of short-circuit evaluation, seen only counts boxes whose path matches.
    if (!found && p == path && seen++ == nth) found = at;
  });
  return found;
}

std::vector<size_t> box_starts(const Bytes& file) {
  std::vector<size_t> out;
  std::vector<std::string> current;
  walk(file, 0, file.size(), current, [&](const std::vector<std::string>&, size_t at) { out.push_back(at); });
  return out;
}

// Overwrites the bytes in big-endian order; at() throws when the write would pass the end.
void put_u32(Bytes& data, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) data.at(offset + size_t(i)) = uint8_t(value >> (24 - 8 * i));
}

void put_u24(Bytes& data, size_t offset, uint32_t value) {
  for (int i = 0; i < 3; ++i) data.at(offset + size_t(i)) = uint8_t(value >> (16 - 8 * i));
}

}  // namespace qc_test
