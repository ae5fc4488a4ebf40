#include "core/storage.h"

#include <algorithm>
#include <array>

#include <utf8proc.h>

namespace brimlo {

Result<std::optional<Bytes>> Storage::get(std::string_view key) {
  return get_bounded(key, storage::size_bound(key));
}

Result<std::vector<std::string>> Storage::list(std::string_view prefix) { return list_after(prefix, ""); }

Result<std::vector<std::string>> Storage::list_after(std::string_view prefix, std::string_view after) {
  auto keys = BRIMLO_TRY(list(prefix));
  std::erase_if(keys, [&](const std::string& k) { return std::string_view(k) <= after; });
  return keys;
}

Result<std::optional<Bytes>> Storage::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  auto object = BRIMLO_TRY(get(key));
  if (!object) return std::optional<Bytes>();
  return std::optional<Bytes>(storage::cut_range(*object, offset, len));
}

Result<std::vector<bool>> Storage::put_pack(std::span<const PackItem> items) {
  std::vector<bool> written;
  written.reserve(items.size());
  for (const auto& [object, bytes] : items) written.push_back(BRIMLO_TRY(put_if_absent(storage::chunk_key(object), bytes)));
  return written;
}

Result<std::optional<std::vector<bool>>> Storage::put_built_pack(std::string_view, std::span<const uint8_t>,
                                                                 std::span<const PackMember>) {
  return std::optional<std::vector<bool>>();
}

namespace storage {
namespace {

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether Windows would store this component under another name: a reserved
// character, a trailing space or dot, or a reserved device name as its stem.
bool windows_refuses(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 1 && u <= 0x1f) || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|')
      return true;
  }
  if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return true;
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  if (upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    std::string_view digit = std::string_view(upper).substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    if (digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3") return true;
  }
  return false;
}

// The rules of a portable relative path: the same name on every supported file system.
bool portable(std::string_view key) {
  if (key.empty() || key.size() > 4096 || key.front() == '/') return false;
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\' || c == ':') return false;
  }
  size_t start = 0;
  while (true) {
    size_t slash = key.find('/', start);
    std::string_view part = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || windows_refuses(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Error invalid_key(std::string_view key) { return Error::fmt("invalid object key {}", quote(key)); }

}  // namespace

uint64_t size_bound(std::string_view key) {
  if (ends_with(key, ".rec")) return kRecordBound;
  if (key.starts_with("chunks/")) return kChunkBound;
  return kOtherBound;
}

Error too_large(std::string_view key, uint64_t size, uint64_t max) {
  return Error(fmt::format("{} is {} bytes, more than the {} bytes an object of that kind may have; not read", key,
                           size, max),
               ErrorKind::TooLarge);
}

Status validate_key(std::string_view key) {
  if (!portable(key)) return invalid_key(key);
  return {};
}

Status validate_prefix(std::string_view prefix) {
  if (prefix.find('\0') != std::string_view::npos || prefix.starts_with('/')) return invalid_key(prefix);
  size_t start = 0;
  while (start <= prefix.size()) {
    size_t slash = prefix.find('/', start);
    if (slash == std::string_view::npos) slash = prefix.size();
    if (prefix.substr(start, slash - start) == "..") return invalid_key(prefix);
    start = slash + 1;
  }
  return {};
}

std::string quote(std::string_view key) {
  std::string out = "\"";
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f)
          out += fmt::format("\\u{{{:x}}}", u);
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

std::string chunk_key(std::string_view name) {
  std::string_view shard = name;
  // A UTF-8 continuation byte at index 2 means the cut would split a character.
  if (name.size() > 2 && (static_cast<unsigned char>(name[2]) & 0xc0) != 0x80) shard = name.substr(0, 2);
  return fmt::format("chunks/{}/{}", shard, name);
}

namespace {
// Length of the valid UTF-8 character at the start of `s`, or 0.
size_t char_len(std::string_view s) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &cp);
  return n > 0 ? static_cast<size_t>(n) : 0;
}
}  // namespace

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    size_t n = char_len(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t n = char_len(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out += text.substr(0, n);
    }
    text.remove_prefix(n);
  }
  return out;
}

Bytes cut_range(const Bytes& object, uint64_t offset, uint64_t len) {
  uint64_t size = object.size();
  uint64_t end = offset + len < offset ? UINT64_MAX : offset + len;
  uint64_t from = std::min(offset, size);
  uint64_t to = std::min(end, size);
  return Bytes(object.begin() + static_cast<ptrdiff_t>(from), object.begin() + static_cast<ptrdiff_t>(to));
}

}  // namespace storage
}  // namespace brimlo
