// Writers for lists and maps of records: the writing side of json::read_into.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.h"

namespace brimlo::json {

// The writing side of read_into: a record writes through its own `to_json`,
// a plain value as it is.
template <typename T>
Value to_value(const T& x) {
  if constexpr (requires { { x.to_json() } -> std::convertible_to<Value>; })
    return x.to_json();
  else
    return Value(x);
}

// A JSON array of the items, in order.
template <typename Range>
Value array_of(const Range& items) {
  Value a = Value::array();
  for (const auto& x : items) a.push_back(to_value(x));
  return a;
}

// A JSON object of a keyed map, in the map's order; keys that are ids are
// written as their text. `write` turns a value into JSON (to_value by default).
template <typename Map, typename Write>
Value object_of(const Map& items, Write write) {
  Value o = Value::object();
  for (const auto& [key, x] : items) {
    if constexpr (std::is_convertible_v<decltype(key), std::string_view>)
      o[std::string(key)] = write(x);
    else
      o[key.str()] = write(x);
  }
  return o;
}
template <typename Map>
Value object_of(const Map& items) {
  return object_of(items, [](const auto& x) { return to_value(x); });
}

}  // namespace brimlo::json
