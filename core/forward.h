// Forwarding of blocks that lack their required copies: the settings
// `config.json` keeps under "forward".
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"

namespace brimlo {

struct ForwardSettings {
  bool enabled = true;
  std::optional<uint64_t> max_mib;
  std::optional<uint64_t> buffer_mib;

  bool is_default() const { return enabled && !max_mib && !buffer_mib; }
  friend bool operator==(const ForwardSettings&, const ForwardSettings&) = default;
  // The limits only when set.
  json::Value to_json() const;
  static Result<ForwardSettings> from_json(const json::Value& v);
};

}  // namespace brimlo
