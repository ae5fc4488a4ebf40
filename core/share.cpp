#include "core/share.h"

#include <array>
#include <vector>

#include "core/fingerprint.h"
#include "core/hex.h"
#include "core/labels.h"

namespace brimlo::share {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (is_alnum(c)) {
      word.push_back(lower(c));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

Result<ShareRole> ShareRole::parse(std::string_view text) {
  std::string t(hex::trim(text));
  for (char& c : t) c = lower(c);
  if (t == "ro" || t == "read" || t == "viewer" || t == "read-only") return ShareRole{Viewer};
  if (t == "rw" || t == "write" || t == "editor" || t == "read-write") return ShareRole{Editor};
  return Error::fmt("unknown role {}: use viewer or editor", t);
}

std::string fingerprint_words(std::string_view context, std::span<const std::span<const uint8_t>> parts) {
  return fingerprint::of_parts(context, parts);
}

std::string fingerprint(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key,
                        std::string_view name) {
  const std::string_view trimmed = hex::trim(name);
  const std::array<std::span<const uint8_t>, 3> parts{
      verifying_key, encaps_key,
      std::span(reinterpret_cast<const uint8_t*>(trimmed.data()), trimmed.size())};
  return fingerprint_words(labels::kShareRequestFingerprint, parts);
}

bool fingerprint_matches(std::string_view expected, std::string_view typed) {
  const auto want = words_of(expected);
  return !want.empty() && want == words_of(typed);
}

}  // namespace brimlo::share
