#include "core/base32.h"

namespace brimlo::base32 {
namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    acc = (acc << 8 | b) & 0xFFF;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kDigits[(acc >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kDigits[(acc << (5 - bits)) & 31]);
  return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
  // A final group of 1, 3 or 6 characters leaves no whole byte behind it.
  switch (text.size() % 8) {
    case 1: case 3: case 6: return std::nullopt;
    default: break;
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = digit_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 5 | static_cast<uint32_t>(v)) & 0xFFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool is_alphabet(std::string_view text) {
  for (char c : text)
    if (digit_value(c) < 0) return false;
  return true;
}

}  // namespace brimlo::base32
