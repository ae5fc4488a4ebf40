// The compact binary encoding of record bodies, envelopes, ledger batches and
// views: fields in declaration order; u8 as one raw byte; wider unsigned
// integers as LEB128 varints; signed integers zigzag-encoded; booleans as one
// byte 0 or 1; an optional value as a byte 0 or 1 and then the value;
// enumeration variants as a varint index; a varint length before every
// sequence, byte string, text and map; fixed-size byte arrays raw.
//
// The reader runs on bytes nobody has authenticated yet, so it never trusts a
// length: every length and count is checked against the bytes that remain
// before anything is allocated. A varint must end within its type's width
// (3 bytes for u16, 5 for u32, 10 for u64) and its value must fit the type;
// non-minimal forms that end within the width are read, the writer never
// produces them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brimlo::compact {

using Bytes = std::vector<uint8_t>;

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { varint(v); }
  void u32(uint32_t v) { varint(v); }
  void u64(uint64_t v) { varint(v); }
  void i16(int16_t v) { varint(zigzag(v)); }
  void i32(int32_t v) { varint(zigzag(v)); }
  void i64(int64_t v) { varint(zigzag(v)); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  // The tag byte of an optional value; the caller writes the value when present.
  void option(bool present) { boolean(present); }
  void variant(uint32_t index) { varint(index); }
  // The element count of a sequence or map; the caller writes the elements.
  void length(uint64_t n) { varint(n); }
  void bytes(std::span<const uint8_t> b) {
    length(b.size());
    raw(b);
  }
  void text(std::string_view s) {
    length(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void raw(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void optional_text(const std::optional<std::string>& s) {
    option(s.has_value());
    if (s) text(*s);
  }

  void reserve(size_t n) { out_.reserve(n); }
  size_t size() const { return out_.size(); }
  const Bytes& view() const { return out_; }
  Bytes take() { return std::move(out_); }

  static uint64_t zigzag(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  }

 private:
  void varint(uint64_t v);
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  Result<uint8_t> u8();
  Result<uint16_t> u16();
  Result<uint32_t> u32();
  Result<uint64_t> u64();
  Result<int16_t> i16();
  Result<int32_t> i32();
  Result<int64_t> i64();
  Result<bool> boolean();
  // The tag byte of an optional value: true when a value follows.
  Result<bool> option() { return tag("option"); }
  Result<uint32_t> variant() { return u32(); }
  // The element count of a sequence or map whose elements take at least
  // `min_element_bytes` each: refused when the remaining bytes cannot hold
  // them, so a caller may reserve the count.
  Result<uint64_t> length(size_t min_element_bytes = 1);
  Result<Bytes> bytes();
  // Length-prefixed bytes without a copy; valid as long as the input is.
  Result<std::span<const uint8_t>> bytes_view();
  // Length-prefixed UTF-8 text.
  Result<std::string> text();
  Result<std::optional<std::string>> optional_text() {
    if (!BRIMLO_TRY(option())) return std::optional<std::string>();
    return std::optional<std::string>(BRIMLO_TRY(text()));
  }
  Result<std::span<const uint8_t>> raw(size_t n);
  template <size_t N>
  Result<std::array<uint8_t, N>> array() {
    auto s = BRIMLO_TRY(raw(N));
    std::array<uint8_t, N> a;
    std::copy(s.begin(), s.end(), a.begin());
    return a;
  }

  size_t remaining() const { return in_.size() - pos_; }
  bool done() const { return pos_ == in_.size(); }
  std::span<const uint8_t> rest() const { return in_.subspan(pos_); }

  static int64_t unzigzag(uint64_t v) {
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
  }

 private:
  Result<uint64_t> varint(int max_bytes, uint64_t max_value, std::string_view type);
  Result<bool> tag(std::string_view what);
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace brimlo::compact
