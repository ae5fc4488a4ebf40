#include "core/hex.h"

#include <fmt/format.h>

namespace brimlo::hex {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte shown as a quoted character literal, as the error texts do: 'g', ' ', '\n'.
std::string char_literal(std::string_view text, size_t pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c >= 0x80) {
    // Show the whole UTF-8 character that begins here (or its lead byte).
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (pos + len > text.size()) len = 1;
    return fmt::format("'{}'", text.substr(pos, len));
  }
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\0': return "'\\0'";
    default: break;
  }
  if (c < 0x20 || c == 0x7f) return fmt::format("'\\u{{{:x}}}'", c);
  return fmt::format("'{}'", static_cast<char>(c));
}

Status decode_to(std::string_view text, uint8_t* out) {
  if (text.size() % 2 != 0) return Error("Odd number of digits");
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]);
    if (hi < 0) return Error::fmt("Invalid character {} at position {}", char_literal(text, i), i);
    int lo = nibble(text[i + 1]);
    if (lo < 0)
      return Error::fmt("Invalid character {} at position {}", char_literal(text, i + 1), i + 1);
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return {};
}

}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

Result<std::vector<uint8_t>> decode(std::string_view text) {
  if (text.size() % 2 != 0) return Error("Odd number of digits");
  std::vector<uint8_t> out(text.size() / 2);
  BRIMLO_TRY(decode_to(text, out.data()));
  return out;
}

namespace {
// Unicode White_Space code points, as a standard trim defines them.
bool is_ws_cp(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}
// Decodes one UTF-8 code point at i (valid input assumed; invalid bytes are not space).
bool decode_cp(std::string_view s, size_t i, uint32_t* cp, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { *cp = c; *len = 1; return true; }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return false;
  uint32_t v = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    v = v << 6 | (d & 0x3F);
  }
  *cp = v; *len = n;
  return true;
}
}  // namespace

bool is_white_space(char32_t c) { return is_ws_cp(static_cast<uint32_t>(c)); }

namespace {
bool is_ws_at(std::string_view s, size_t i, size_t* len) {
  uint32_t cp;
  return decode_cp(s, i, &cp, len) && is_ws_cp(cp);
}
}  // namespace

std::string_view trim(std::string_view text) {
  size_t len;
  while (!text.empty() && is_ws_at(text, 0, &len)) text.remove_prefix(len);
  return trim_end(text);
}

std::string_view trim_end(std::string_view text) {
  size_t len;
  // From the end: step back over UTF-8 continuation bytes to the start of the last character.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4)
      --start;
    if (is_ws_at(text, start, &len) && start + len == text.size()) text.remove_suffix(len);
    else break;
  }
  return text;
}

}  // namespace brimlo::hex
