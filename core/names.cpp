#include "core/names.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "core/quoted.h"

namespace brimlo::names {
namespace {

constexpr std::string_view kIgnoreFile = ".brimloignore";

bool reserved_component(std::string_view c) {
  return (c.starts_with(".brimlo") && c != kIgnoreFile) || c.ends_with(".brimlo-placeholder") ||
         c.ends_with(".brimlo-link");
}

// Calls f(component) for each "/"-separated component; stops early when f returns false.
template <typename F>
void each_component(std::string_view path, F&& f) {
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view comp = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!f(comp) || slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

std::string utf8proc_nfc(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return std::string(text);  // not UTF-8: nothing to normalise
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

bool is_cased(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

// Characters that the final-sigma rule looks through: marks, format characters,
// modifiers and the in-word punctuation (apostrophes, dots, colons, middle dots).
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case U'\'': case U'.': case U':': case U'^': case U'`': case 0x00B7: case 0x0387:
    case 0x05F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13:
    case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default: break;
  }
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

}  // namespace

// The full lower-case mapping: the simple mapping of each character, the one
// unconditional expansion (capital I with dot above) and the final sigma.
std::string lower(std::string_view text) {
  std::u32string cs;
  for_each_char(text, [&](char32_t c, size_t, size_t) { cs.push_back(c); });
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cs.size(); ++i) {
    char32_t c = cs[i];
    if (c == 0x0130) {
      out += "i\xCC\x87";
      continue;
    }
    if (c == 0x03A3) {
      auto cased_before = [&] {
        for (size_t j = i; j-- > 0;) {
          if (is_case_ignorable(cs[j])) continue;
          return is_cased(cs[j]);
        }
        return false;
      };
      auto cased_after = [&] {
        for (size_t j = i + 1; j < cs.size(); ++j) {
          if (is_case_ignorable(cs[j])) continue;
          return is_cased(cs[j]);
        }
        return false;
      };
      append_utf8(out, cased_before() && !cased_after() ? char32_t{0x03C2} : char32_t{0x03C3});
      continue;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  len = 1;
  if (c0 < 0x80) return c0;
  size_t need = 0;
  char32_t cp = 0, min = 0;
  if ((c0 & 0xE0) == 0xC0) { need = 1; cp = c0 & 0x1F; min = 0x80; }
  else if ((c0 & 0xF0) == 0xE0) { need = 2; cp = c0 & 0x0F; min = 0x800; }
  else if ((c0 & 0xF8) == 0xF0) { need = 3; cp = c0 & 0x07; min = 0x10000; }
  else return c0;
  if (i + need >= s.size()) return c0;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char ck = b(i + k);
    if ((ck & 0xC0) != 0x80) return c0;
    cp = cp << 6 | (ck & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return c0;
  len = need + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  each_component(path, [&](std::string_view c) {
    out.push_back(c);
    return true;
  });
  return out;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t c = decode_at(text, i, len);
    if (len == 1 && c >= 0x80) return false;
    i += len;
  }
  return true;
}

Status check_vault_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxVaultPathBytes)
    return Error::fmt("path must be a non-empty path relative to the folder: {}", display(path));
  if (path.find('\0') != std::string_view::npos)
    return Error::fmt("path contains a NUL character: {}", display(path));
  if (path.front() == '/') return Error::fmt("path must be relative to the folder: {}", display(path));
  bool bad = false;
  each_component(path, [&](std::string_view c) {
    bad = c.empty() || c == "." || c == "..";
    return !bad;
  });
  if (bad)
    return Error::fmt("path must be relative to the folder and must not contain '..', '.' or empty names: {}",
                      display(path));
  return {};
}

Status check_synced_path(std::string_view path) {
  BRIMLO_TRY(check_vault_path(path));
  std::string_view found;
  each_component(path, [&](std::string_view c) {
    if (reserved_component(c)) found = c;
    return found.data() == nullptr;
  });
  if (found.data() != nullptr)
    return Error::fmt("{} names a file that belongs to Brimlo itself ({})", quoted(path), quoted(found));
  return {};
}

Status check_display_name(std::string_view name) {
  size_t chars = 0;
  for_each_char(name, [&](char32_t, size_t, size_t) { ++chars; });
  if (chars > kMaxDisplayNameChars) return Error::fmt("a name has at most {} characters", kMaxDisplayNameChars);
  char32_t bad = 0;
  bool found = false;
  for_each_char(name, [&](char32_t c, size_t, size_t) {
    if (!found && needs_escape(c)) {
      found = true;
      bad = c;
    }
  });
  if (found)
    return Error::fmt(
        "a name cannot hold control, invisible or direction-changing characters (found U+{:04X})",
        static_cast<uint32_t>(bad));
  return {};
}

bool needs_escape(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

CowText display(std::string_view path) {
  size_t i = 0, len = 1;
  for (; i < path.size(); i += len) {
    char32_t c = decode_at(path, i, len);
    // An invalid byte stands for itself and is not one of the invisible characters.
    if (!(len == 1 && c >= 0x80) && needs_escape(c)) break;
  }
  if (i == path.size()) return CowText::borrow(path);
  std::string out;
  out.reserve(path.size() + 8);
  out.append(path.substr(0, i));
  for (; i < path.size(); i += len) {
    char32_t c = decode_at(path, i, len);
    if (!(len == 1 && c >= 0x80) && needs_escape(c))
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    else
      out.append(path.substr(i, len));
  }
  return CowText::own(std::move(out));
}

std::string fold(std::string_view name) {
  if (!is_utf8(name)) return std::string(name);
  return lower(utf8proc_nfc(name));
}

bool is_nfc(std::string_view text) {
  if (!is_utf8(text)) return true;
  return utf8proc_nfc(text) == text;
}

std::filesystem::path join(const std::filesystem::path& root, std::string_view rel) {
  std::filesystem::path out = root;
  if (rel.empty()) return out;
  each_component(rel, [&](std::string_view c) {
    out /= std::filesystem::path(c);
    return true;
  });
  return out;
}

Result<std::filesystem::path> checked_join(const std::filesystem::path& root, std::string_view rel) {
  BRIMLO_TRY(check_vault_path(rel));
  std::filesystem::path out = root;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) {
      out /= std::filesystem::path(rel.substr(start));
      return out;
    }
    out /= std::filesystem::path(rel.substr(start, slash - start));
    struct stat st {};
    if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Error::fmt("{} is a symbolic link; files are not written through links", display(out.native()));
    start = slash + 1;
  }
}

}  // namespace brimlo::names
