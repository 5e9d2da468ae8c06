#pragma once
// Bounded readers over a box held in memory: a read past the end yields zeros and marks
// the reader failed for good, so a parser checks once, at its end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "mov/movie.hpp"

namespace qc_engine::mov::detail {

class Reader {
 public:
  Reader() = default;
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  void fail() {
    ok_ = false;
    pos_ = data_.size();
  }

  uint8_t u8() { return uint8_t(take(1)); }
  uint16_t u16() { return uint16_t(take(2)); }
  uint32_t u24() { return uint32_t(take(3)); }
  uint32_t u32() { return uint32_t(take(4)); }
  uint64_t u64() { return take(8); }
  int32_t i32() { return int32_t(u32()); }
  int64_t i64() { return int64_t(u64()); }

  void skip(size_t n) {
    if (n > remaining()) return fail();
    pos_ += n;
  }
  std::span<const uint8_t> bytes(size_t n) {
    if (n > remaining()) {
      fail();
      return {};
    }
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::span<const uint8_t> rest() { return bytes(remaining()); }

  // Whether `count` entries of `entry_bytes` each can still be read; fails the reader if not.
  bool fits(uint64_t count, size_t entry_bytes) {
    if (entry_bytes != 0 && count > remaining() / entry_bytes) {
      fail();
      return false;
    }
    return ok_;
  }

 private:
  uint64_t take(size_t n) {
    if (n > remaining()) {
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | data_[pos_ + i];
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct Box {
  uint32_t type = 0;
  std::span<const uint8_t> payload;
  uint64_t offset = 0;  // absolute file offset of the box's first byte
  size_t header_size = 0;
};

// Walks the child boxes of a payload held in memory. Fewer than 8 bytes left end the walk
// (padding and QuickTime terminators); a size that lies is an error that stays.
class BoxWalker {
 public:
  BoxWalker(std::span<const uint8_t> data, uint64_t file_offset) : data_(data), base_(file_offset) {}

  std::optional<Box> next() {
    if (error_ || data_.size() - pos_ < 8) return std::nullopt;
    Reader r(data_.subspan(pos_));
    const uint64_t size32 = r.u32();
    const uint32_t type = r.u32();
    uint64_t size = size32;
    size_t header = 8;
    const uint64_t left = data_.size() - pos_;
    if (size32 == 1) {
      size = r.u64();
      header = 16;
      if (!r.ok()) return stop(type);
    } else if (size32 == 0) {
      size = left;
    }
    if (size < header || size > left) return stop(type);
    Box box{type, data_.subspan(pos_ + header, size_t(size) - header), base_ + pos_, header};
    pos_ += size_t(size);
    return box;
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  std::optional<Box> stop(uint32_t type) {
    error_ = Error{Cause::BadBoxSize, type, 0};
    return std::nullopt;
  }

  std::span<const uint8_t> data_;
  uint64_t base_ = 0;
  size_t pos_ = 0;
  std::optional<Error> error_;
};

}  // namespace qc_engine::mov::detail
