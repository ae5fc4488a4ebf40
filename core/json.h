// Strict JSON, one reader and one writer for every record of the system.
//
// The reader refuses what a lenient reader would paper over: trailing characters,
// nesting beyond 128 levels and invalid UTF-8. Syntax errors carry
// " at line {} column {}". Objects keep their members in order, repeats included:
// a record refuses a repeated field ("duplicate field `{}`", through Fields),
// while a map keeps the last value of a repeated key (through members()).
// Writers therefore emit fields in declaration order.
//
// Record readers use `Fields`: "missing field `{}`" for an absent required field,
// serde-style "invalid type: {found}, expected {what}" for a wrong type, and the
// positional (array) form of a record when the record allows it.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/ids.h"
#include "core/secret.h"

namespace brimlo::json {

using Value = nlohmann::ordered_json;

// Parses one JSON document strictly.
Result<Value> parse(std::string_view text);
// Two-space indentation, no final newline.
std::string pretty(const Value& v);
std::string compact(const Value& v);

// "string \"x\"", "integer `5`", "map", "sequence", "boolean `true`", "null", ...
std::string describe(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);

// Reads a value of a plain type with serde's messages.
Status read_into(const Value& v, std::string& out);
Status read_into(const Value& v, bool& out);
Status read_into(const Value& v, Id& out);
Status read_into(const Value& v, Value& out);
// Key material held as text (the source string inside `v` is the caller's to wipe).
Status read_into(const Value& v, SecretText& out);

// The generic readers below, declared first so that each can read the others' types.
template <typename T>
  requires requires(const Value& v) {
    { T::from_json(v) } -> std::same_as<Result<T>>;
  }
Status read_into(const Value& v, T& out);
template <typename T>
Status read_into(const Value& v, std::optional<T>& out);
template <typename T>
Status read_into(const Value& v, std::vector<T>& out);
template <typename T>
Status read_into(const Value& v, std::map<std::string, T>& out);
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Status read_into(const Value& v, T& out) {
  constexpr const char* kName = std::is_same_v<T, uint8_t>    ? "u8"
                                : std::is_same_v<T, uint16_t> ? "u16"
                                : std::is_same_v<T, uint32_t> ? "u32"
                                : std::is_same_v<T, uint64_t> ? "u64"
                                : std::is_same_v<T, int8_t>   ? "i8"
                                : std::is_same_v<T, int16_t>  ? "i16"
                                : std::is_same_v<T, int32_t>  ? "i32"
                                                              : "i64";
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    if (x > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return Error::fmt("invalid value: integer `{}`, expected {}", x, kName);
    out = static_cast<T>(x);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      return Error::fmt("invalid value: integer `{}`, expected {}", x, kName);
    } else {
      if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max())
        return Error::fmt("invalid value: integer `{}`, expected {}", x, kName);
      out = static_cast<T>(x);
      return {};
    }
  }
  return invalid_type(v, kName);
}
template <typename T>
Status read_into(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  BRIMLO_TRY(read_into(v, inner));
  out = std::move(inner);
  return {};
}

// The members of an object used as a map, in order; a repeated key keeps its last value.
std::vector<std::pair<std::string_view, const Value*>> members(const Value& object);

// A record with `static Result<T> from_json(const Value&)`, inside another record.
template <typename T>
  requires requires(const Value& v) {
    { T::from_json(v) } -> std::same_as<Result<T>>;
  }
Status read_into(const Value& v, T& out) {
  out = BRIMLO_TRY(T::from_json(v));
  return {};
}

template <typename T>
Status read_into(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  for (const auto& e : v) {
    T item{};
    BRIMLO_TRY(read_into(e, item));
    out.push_back(std::move(item));
  }
  return {};
}
// An object read as a map from its member names; a repeated name keeps its last value.
template <typename T>
Status read_into(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  out.clear();
  for (const auto& [name, value] : members(v)) {
    T item{};
    BRIMLO_TRY(read_into(*value, item));
    out.insert_or_assign(std::string(name), std::move(item));
  }
  return {};
}

// Reads the fields of one record, given as an object or, where allowed, as an
// array of its fields in declaration order.
class Fields {
 public:
  // `what` names the record as the type errors do, e.g. "struct PassphraseParams".
  // `order` lists the record's fields in declaration order (for the array form).
  // An array may stop early: the fields it leaves out read as absent, so only
  // a required one among them is refused.
  static Result<Fields> open(const Value& v, std::string_view what,
                             std::span<const std::string_view> order, bool allow_array = true);

  // The value of a field, nullptr when it is absent, or "duplicate field `{}`".
  Result<const Value*> find(std::string_view name) const;

  template <typename T>
  Status req(std::string_view name, T& out) const {
    const Value* v = BRIMLO_TRY(find(name));
    if (!v) return missing(name);
    return read_into(*v, out);
  }
  // An absent field leaves `out` as it is (the record's default).
  template <typename T>
  Status opt(std::string_view name, T& out) const {
    const Value* v = BRIMLO_TRY(find(name));
    if (!v) return {};
    return read_into(*v, out);
  }

 private:
  // "missing field `{}`", or for a short array "invalid length {}, expected {} with {} elements".
  Error missing(std::string_view name) const;

  const Value* value_ = nullptr;
  std::string_view what_;
  std::span<const std::string_view> order_;
};

// Overwrites every string value of a document before it is dropped, for
// documents that carried key material (member names are left alone).
void wipe(Value& v);

}  // namespace brimlo::json
