// The redactor: every log line and every file of a support bundle passes
// through `scrub` before it is written. It cuts out secrets by knowledge (texts
// and keys registered as they are read; keys only as keyed hashes) and by shape
// (token prefixes, URL user-info, key=value pairs, hex keys, runs of recovery
// words), putting "[redacted]" in their place. It never logs and takes only its
// own two locks, so the logger may call it anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/names.h"

namespace brimlo::logging::redact {

inline constexpr std::string_view kMarker = "[redacted]";

// Registers a secret text (trimmed; fewer than 8 characters are ignored). At
// most 1,024 are kept: the longest goes first when the list is full.
void register_secret(std::string_view text);
// Registers a key of 32 or 64 bytes by its keyed hash; other lengths are ignored.
void register_key(std::span<const uint8_t> key);

// The text with every secret found replaced by the marker; the text itself,
// uncopied, when nothing was found.
names::CowText scrub(std::string_view text);

// Whether a structured field of this name holds a secret.
bool secret_field(std::string_view name);

// A copy of a configuration document fit for a support bundle: storage
// credentials, restic passwords and URL user-info are replaced.
std::string redact_config_json(std::string_view text);

// Replaces the user-info of every URL in the text; none when nothing changed.
std::optional<std::string> replace_url_userinfo(std::string_view text, std::string_view replacement);

struct Cut {
  size_t start;
  size_t end;  // exclusive
};
// Replaces each cut by the marker; overlapping cuts add a marker only for the part
// beyond what came before.
std::string apply_cuts(std::string_view text, std::vector<Cut> cuts);

// Forgets every registered secret and key (tests only).
void clear_for_tests();

}  // namespace brimlo::logging::redact

namespace brimlo::logging {
// Redacts one log line, leaving its head (up to and including the ": " after
// the first "] ") unchanged.
names::CowText scrub_body(std::string_view line);
}  // namespace brimlo::logging
