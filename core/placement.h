// A folder's placement: where its new blocks go (named storages, storages at
// named places, or, naming nothing, every storage).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo {

struct Placement {
  std::vector<std::string> storages;
  // Storage name to that storage's identity.
  std::map<std::string, std::string> storage_ids;
  std::vector<std::string> places;

  // Each member only when not empty; `{}` when the placement names nothing.
  json::Value to_json() const;
  // Every member optional; an array of up to three fields reads the same way.
  static Result<Placement> from_json(const json::Value& v);

  friend bool operator==(const Placement&, const Placement&) = default;
};

}  // namespace brimlo
