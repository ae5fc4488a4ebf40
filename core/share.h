// Share roles and fingerprint words: the role a person is given on a shared
// folder, and the six words two people read to each other to be sure a share
// request (or another set of public keys) is the one they expect.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brimlo::share {

struct ShareRole {
  enum Value : uint8_t { Viewer, Editor };
  Value value = Viewer;

  // "ro", "read", "viewer", "read-only" or "rw", "write", "editor",
  // "read-write", in any ASCII case, with white space around.
  static Result<ShareRole> parse(std::string_view text);
  friend bool operator==(const ShareRole&, const ShareRole&) = default;
};

// Six BIP-39 words of a labelled, ordered list of byte strings.
std::string fingerprint_words(std::string_view context, std::span<const std::span<const uint8_t>> parts);

// The fingerprint of a share request: its public signing key, its KEM public
// key and its name with white space trimmed at both ends.
std::string fingerprint(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key,
                        std::string_view name);

// Whether the words a person typed are the expected ones: any separators, any
// ASCII case, the same words in the same order. An expected text without words
// never matches.
bool fingerprint_matches(std::string_view expected, std::string_view typed);

}  // namespace brimlo::share
