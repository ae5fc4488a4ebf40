// The reversible escaping of names that Windows file systems refuse.
#include <utf8proc.h>

#include <array>
#include <vector>

#include "core/names.h"

namespace brimlo::names {
namespace {

constexpr char32_t kOffset = 0xF000;

// U+F000 + c for exactly the c that escaping can produce.
bool decodable(char32_t c) {
  if (c < kOffset || c > kOffset + 0xFF) return false;
  char32_t x = c - kOffset;
  return always_escaped(x) || x == U' ' || x == U'.' || x == U'$' || (x >= U'0' && x <= U'9') ||
         (x >= U'A' && x <= U'Z') || (x >= U'a' && x <= U'z') || x == 0xB9 || x == 0xB2 || x == 0xB3;
}

bool reserved_stem(std::u32string_view upper) {
  static constexpr std::array<std::u32string_view, 30> kReserved = {
      U"CON",  U"PRN",  U"AUX",  U"NUL",  U"COM1", U"COM2", U"COM3", U"COM4", U"COM5", U"COM6",
      U"COM7", U"COM8", U"COM9", U"COM\u00B9", U"COM\u00B2", U"COM\u00B3", U"LPT1", U"LPT2",
      U"LPT3", U"LPT4", U"LPT5", U"LPT6", U"LPT7", U"LPT8", U"LPT9", U"LPT\u00B9", U"LPT\u00B2",
      U"LPT\u00B3", U"CONIN$", U"CONOUT$"};
  for (auto r : kReserved)
    if (r == upper) return true;
  return false;
}

// Re-encodes characters; an invalid byte kept as itself goes back out as that byte.
std::string to_utf8(const std::u32string& cs, const std::vector<bool>& raw_byte) {
  std::string out;
  out.reserve(cs.size() + 8);
  for (size_t i = 0; i < cs.size(); ++i) {
    if (raw_byte[i])
      out.push_back(static_cast<char>(cs[i]));
    else
      append_utf8(out, cs[i]);
  }
  return out;
}

template <typename F>
CowText map_path(std::string_view path, F&& per_component) {
  std::string out;
  bool changed = false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view comp = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    CowText t = per_component(comp);
    if (!t.borrowed() && !changed) {
      changed = true;
      out.reserve(path.size() + 8);
      out.append(path.substr(0, start));
    }
    if (changed) out.append(t.view());
    if (slash == std::string_view::npos) break;
    if (changed) out.push_back('/');
    start = slash + 1;
  }
  return changed ? CowText::own(std::move(out)) : CowText::borrow(path);
}

}  // namespace

bool always_escaped(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return c >= 0x01 && c <= 0x1F;
  }
}

CowText windows_encode_component(std::string_view name) {
  if (name.empty()) return CowText::borrow(name);
  bool trailing = name.back() == ' ' || name.back() == '.';

  // Stem: before the first dot, trailing spaces removed. The comparison with the
  // reserved names uses each character's upper-case mapping; the full mapping's
  // expansions (such as the sharp s to SS) never spell a reserved name.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::u32string upper;
  for_each_char(stem, [&](char32_t c, size_t, size_t len) {
    upper.push_back(len == 1 && c >= 0x80 ? c : static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  });
  bool reserved = reserved_stem(upper);

  bool special = false;
  for_each_char(name, [&](char32_t c, size_t, size_t len) { special |= len == 1 && always_escaped(c); });
  if (!trailing && !reserved && !special) return CowText::borrow(name);

  std::u32string cs;
  std::vector<bool> raw;
  for_each_char(name, [&](char32_t c, size_t, size_t len) {
    bool byte = len == 1 && c >= 0x80;
    raw.push_back(byte);
    cs.push_back(!byte && always_escaped(c) ? kOffset + c : c);
  });
  if (cs.back() == U' ' || cs.back() == U'.') cs.back() += kOffset;
  if (reserved) {
    size_t k = upper.size();  // characters of the trimmed stem
    char32_t& c = cs[k - 1];
    if (c < kOffset || c > kOffset + 0xFF) c += kOffset;
  }
  return CowText::own(to_utf8(cs, raw));
}

CowText windows_decode_component(std::string_view name) {
  bool any = false;
  for_each_char(name, [&](char32_t c, size_t, size_t) { any |= decodable(c); });
  if (!any) return CowText::borrow(name);
  std::string out;
  out.reserve(name.size());
  for_each_char(name, [&](char32_t c, size_t i, size_t len) {
    if (decodable(c))
      append_utf8(out, c - kOffset);
    else
      out.append(name.substr(i, len));
  });
  return CowText::own(std::move(out));
}

CowText windows_encode_path(std::string_view path) { return map_path(path, windows_encode_component); }

CowText windows_decode_path(std::string_view path) { return map_path(path, windows_decode_component); }

bool mapped_on_windows(std::string_view path) { return !windows_encode_path(path).borrowed(); }

}  // namespace brimlo::names
