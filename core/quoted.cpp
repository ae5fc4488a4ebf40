#include "core/quoted.h"

#include <utf8proc.h>

#include <fmt/format.h>

#include "core/names.h"

namespace brimlo {
namespace {

// Controls, format characters, separators other than the plain space, private-use,
// surrogate and unassigned code points are shown by number.
bool printable(char32_t c) {
  if (c == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  names::for_each_char(text, [&](char32_t c, size_t i, size_t len) {
    switch (c) {
      case U'"': out += "\\\""; return;
      case U'\\': out += "\\\\"; return;
      case U'\t': out += "\\t"; return;
      case U'\r': out += "\\r"; return;
      case U'\n': out += "\\n"; return;
      case U'\0': out += "\\0"; return;
      default: break;
    }
    if (len == 1 && c >= 0x80) {
      // A byte that is not UTF-8: shown by its value.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (printable(c)) {
      out.append(text.substr(i, len));
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    }
  });
  out.push_back('"');
  return out;
}

}  // namespace brimlo
