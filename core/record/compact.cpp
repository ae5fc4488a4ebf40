#include "core/record/compact.h"

#include <limits>

#include <utf8proc.h>

namespace brimlo::compact {

void Writer::varint(uint64_t v) {
  // One append per number rather than per byte: large views write millions.
  uint8_t buf[10];
  size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<uint8_t>(v);
  out_.insert(out_.end(), buf, buf + n);
}

Result<uint64_t> Reader::varint(int max_bytes, uint64_t max_value, std::string_view type) {
  uint64_t v = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (pos_ == in_.size()) return Error("unexpected end of input", ErrorKind::InvalidData);
    uint8_t b = in_[pos_++];
    uint64_t bits = b & 0x7F;
    // The 10th byte of a u64 may carry only the top bit.
    if (i == 9 && bits > 1) return Error(fmt::format("varint overflows {}", type), ErrorKind::InvalidData);
    v |= bits << (7 * i);
    if ((b & 0x80) == 0) {
      if (v > max_value) return Error(fmt::format("varint overflows {}", type), ErrorKind::InvalidData);
      return v;
    }
  }
  return Error(fmt::format("varint does not end within {} bytes", max_bytes), ErrorKind::InvalidData);
}

Result<uint8_t> Reader::u8() {
  if (pos_ == in_.size()) return Error("unexpected end of input", ErrorKind::InvalidData);
  return in_[pos_++];
}

Result<uint16_t> Reader::u16() {
  return static_cast<uint16_t>(BRIMLO_TRY(varint(3, std::numeric_limits<uint16_t>::max(), "u16")));
}
Result<uint32_t> Reader::u32() {
  return static_cast<uint32_t>(BRIMLO_TRY(varint(5, std::numeric_limits<uint32_t>::max(), "u32")));
}
Result<uint64_t> Reader::u64() { return varint(10, std::numeric_limits<uint64_t>::max(), "u64"); }

Result<int16_t> Reader::i16() {
  return static_cast<int16_t>(unzigzag(BRIMLO_TRY(varint(3, std::numeric_limits<uint16_t>::max(), "i16"))));
}
Result<int32_t> Reader::i32() {
  return static_cast<int32_t>(unzigzag(BRIMLO_TRY(varint(5, std::numeric_limits<uint32_t>::max(), "i32"))));
}
Result<int64_t> Reader::i64() { return unzigzag(BRIMLO_TRY(varint(10, std::numeric_limits<uint64_t>::max(), "i64"))); }

Result<bool> Reader::tag(std::string_view what) {
  uint8_t b = BRIMLO_TRY(u8());
  if (b > 1) return Error(fmt::format("invalid {} byte {}", what, b), ErrorKind::InvalidData);
  return b == 1;
}

Result<bool> Reader::boolean() { return tag("bool"); }

Result<uint64_t> Reader::length(size_t min_element_bytes) {
  uint64_t n = BRIMLO_TRY(u64());
  if (min_element_bytes == 0) min_element_bytes = 1;
  if (n > remaining() / min_element_bytes)
    return Error(fmt::format("length {} is more than the {} bytes that remain can hold", n, remaining()),
                 ErrorKind::InvalidData);
  return n;
}

Result<std::span<const uint8_t>> Reader::raw(size_t n) {
  if (n > remaining()) return Error("unexpected end of input", ErrorKind::InvalidData);
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

Result<std::span<const uint8_t>> Reader::bytes_view() {
  uint64_t n = BRIMLO_TRY(length());
  return raw(static_cast<size_t>(n));
}

Result<Bytes> Reader::bytes() {
  auto s = BRIMLO_TRY(bytes_view());
  return Bytes(s.begin(), s.end());
}

Result<std::string> Reader::text() {
  auto s = BRIMLO_TRY(bytes_view());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return Error("text is not valid UTF-8", ErrorKind::InvalidData);
    i += static_cast<size_t>(n);
  }
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace brimlo::compact
