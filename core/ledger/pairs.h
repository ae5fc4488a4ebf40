// Maps keyed by tuples, carried in JSON as a list of [key, value] pairs.
#pragma once

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::ledger::pairs {

// The elements of a JSON array of exactly `n` values, "a tuple of size {n}".
Result<const json::Value*> tuple(const json::Value& v, size_t n);

// Reads one pairs list into a map. A repeated key is not refused: the last pair
// given for it wins, in ordered and hash maps alike.
template <typename Map, typename ReadKey, typename ReadValue>
Result<Map> deserialize(const json::Value& v, ReadKey read_key, ReadValue read_value) {
  using Key = typename Map::key_type;
  using Mapped = typename Map::mapped_type;
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<std::pair<Key, Mapped>> list;
  list.reserve(v.size());
  for (const auto& pair : v) {
    const json::Value* kv = BRIMLO_TRY(tuple(pair, 2));
    Key key = BRIMLO_TRY(read_key(kv[0]));
    Mapped value = BRIMLO_TRY(read_value(kv[1]));
    list.emplace_back(std::move(key), std::move(value));
  }
  Map out;
  if constexpr (requires { typename Map::key_compare; }) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, value] : list) {
      if (!out.empty() && std::prev(out.end())->first == key) std::prev(out.end())->second = std::move(value);
      else out.emplace_hint(out.end(), std::move(key), std::move(value));
    }
  } else {
    out.reserve(list.size());
    for (auto& [key, value] : list) out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace brimlo::ledger::pairs
