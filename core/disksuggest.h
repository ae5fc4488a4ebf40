// Suggestions about pool disks: the settings `config.json` keeps under "disk_suggest".
#pragma once

#include "core/json.h"

namespace brimlo {

struct SuggestSettings {
  bool notify_overdue = true;

  friend bool operator==(const SuggestSettings&, const SuggestSettings&) = default;
  json::Value to_json() const;
  static Result<SuggestSettings> from_json(const json::Value& v);
};

}  // namespace brimlo
