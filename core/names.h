// Vault paths and names: the checks every subsystem applies before it trusts a
// path or a name, the safe form of a path shown in a message, the comparison
// form of names on case-insensitive file systems, the joining of a vault path
// under a folder root, and the reversible escaping of names that Windows file
// systems refuse.
//
// A vault path is UTF-8 text of 1 to 4096 bytes, relative to the folder root,
// "/" between components, without NUL and without an empty, "." or ".."
// component. The local side of names (naming rules of a root, the local name
// table and placing) lives in `core/names_local.h`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"

namespace brimlo::names {

// Text that is either the caller's own, borrowed unchanged, or a new copy: the
// checks and escapes run over paths in bulk and copy only what they change.
class CowText {
 public:
  static CowText borrow(std::string_view text) { return CowText(text, std::string(), false); }
  static CowText own(std::string text) { return CowText({}, std::move(text), true); }

  std::string_view view() const { return owned_ ? std::string_view(copy_) : borrowed_; }
  operator std::string_view() const { return view(); }  // NOLINT: reads like the text itself
  // True when no copy was made: the text is the input itself.
  bool borrowed() const { return !owned_; }
  std::string str() const { return std::string(view()); }
  friend bool operator==(const CowText& a, std::string_view b) { return a.view() == b; }

 private:
  CowText(std::string_view b, std::string c, bool owned) : borrowed_(b), copy_(std::move(c)), owned_(owned) {}
  std::string_view borrowed_;
  std::string copy_;
  bool owned_;
};

inline constexpr size_t kMaxVaultPathBytes = 4096;
inline constexpr size_t kMaxDisplayNameChars = 64;

Status check_vault_path(std::string_view path);
// A vault path that travels between devices: no component may name one of the
// system's own files (".brimlo…" other than ".brimloignore", placeholders, link notes).
Status check_synced_path(std::string_view path);
// At most 64 characters, none of them invisible (see `needs_escape`).
Status check_display_name(std::string_view name);

// Characters that can hide or disguise text when shown: controls, zero-width,
// direction-changing and the byte order mark.
bool needs_escape(char32_t c);
// The path with each invisible character written as \u{hex}; the input itself
// when there is none.
CowText display(std::string_view path);
// A local path as it appears in messages and logs, through `display`.
inline std::string display_path(const std::filesystem::path& path) { return display(path.native()).str(); }

// Normalization Form C, then the full lower-case mapping: two names with equal
// fold forms are one name on a case-insensitive file system. Lower-casing, not
// case folding: the sharp s stays distinct from "ss".
std::string fold(std::string_view name);
// The full Unicode lower-case mapping alone, without normalising.
std::string lower(std::string_view text);
// True when `text` is in Normalization Form C (invalid UTF-8 counts as normalised).
bool is_nfc(std::string_view text);

// The "/"-separated components of a path, empty ones included ("" gives one empty component).
std::vector<std::string_view> components(std::string_view path);

// Appends the "/"-separated components of `rel` to `root`; no check, no file access.
std::filesystem::path join(const std::filesystem::path& root, std::string_view rel);
// The local path of a checked vault path, refusing to descend through a symbolic
// link: every component but the last is examined without following links.
Result<std::filesystem::path> checked_join(const std::filesystem::path& root, std::string_view rel);

// The escaping of names that Windows file systems refuse: each such character c
// becomes U+F000 + c. Components never hold "/"; paths are escaped per component.
CowText windows_encode_component(std::string_view name);
CowText windows_decode_component(std::string_view name);
CowText windows_encode_path(std::string_view path);
CowText windows_decode_path(std::string_view path);
// The characters escaped wherever they stand: controls U+0001..U+001F and " * : < > ? \\ |.
bool always_escaped(char32_t c);
// True when escaping changes at least one component of the path.
bool mapped_on_windows(std::string_view path);

// Visits the UTF-8 code points of `text`; a byte that starts no valid sequence is
// passed as itself (0x80..0xFF) with length 1, so nothing is lost or skipped.
template <typename F>
void for_each_char(std::string_view text, F&& f);
// True when `text` is valid UTF-8.
bool is_utf8(std::string_view text);
// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);
// Decodes the code point at `text[i]`; `len` receives its byte length (1 for an invalid byte).
char32_t decode_at(std::string_view text, size_t i, size_t& len);

template <typename F>
void for_each_char(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    char32_t c = decode_at(text, i, len);
    f(c, i, len);
    i += len;
  }
}

}  // namespace brimlo::names

template <>
struct fmt::formatter<brimlo::names::CowText> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const brimlo::names::CowText& t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
