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

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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
// Appends `s` as a JSON string, as `compact` writes strings: quotation mark,
// backslash and control characters escaped, every other byte as it is. For
// writers that stream a large record straight into one buffer.
void append_quoted(std::string& out, std::string_view s);

// Line and column (1-based) of the byte at `at`; past the end, the column after the last byte.
std::pair<size_t, size_t> line_column(std::string_view text, size_t at);
bool valid_utf8(std::string_view text);

// "string \"x\"", "integer `5`", "map", "sequence", "boolean `true`", "null", ...
std::string describe(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);

// Reads a value of a plain type with serde's messages.
Status read_into(const Value& v, std::string& out);
Status read_into(const Value& v, bool& out);
Status read_into(const Value& v, Id& out);
Status read_into(const Value& v, Value& out);
// Any JSON number.
Status read_into(const Value& v, double& out);
Status read_into(const Value& v, std::filesystem::path& out);
// Key material held as text (the source string inside `v` is the caller's to wipe).
Status read_into(const Value& v, SecretText& out);
// A path as a JSON string; fails with "path contains invalid UTF-8 characters".
Result<Value> path_value(const std::filesystem::path& p);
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
// Fixed-size bytes written as an array of N numbers from 0 to 255.
template <size_t N>
Status read_into(const Value& v, std::array<uint8_t, N>& out) {
  if (!v.is_array()) return invalid_type(v, fmt::format("an array of length {}", N));
  if (v.size() != N) return Error::fmt("invalid length {}, expected an array of length {}", v.size(), N);
  for (size_t i = 0; i < N; ++i) BRIMLO_TRY(read_into(v[i], out[i]));
  return {};
}
template <typename T>
Status read_into(const Value& v, std::optional<T>& out);
template <typename T>
Status read_into(const Value& v, std::vector<T>& out);
template <typename T>
Status read_into(const Value& v, std::set<T>& out);
template <typename T>
Status read_into(const Value& v, std::map<std::string, T>& out);

// A record type reads through its own `from_json`.
template <typename T>
  requires requires(const Value& v) {
    { T::from_json(v) } -> std::same_as<Result<T>>;
  }
Status read_into(const Value& v, T& out) {
  out = BRIMLO_TRY(T::from_json(v));
  return {};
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

// An enumeration written with an external tag: a string names a variant without
// data, an object with one member names a variant and holds its data.
struct Tagged {
  std::string_view name;
  const Value* data = nullptr;  // nullptr for the string form

  // A variant without data: the string form, or the object form holding null.
  Status unit() const;
  // A variant with data: only the object form.
  Result<const Value*> payload() const;
};
Result<Tagged> tagged(const Value& v);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// The members of an object used as a map, in order; a repeated key keeps its last value.
std::vector<std::pair<std::string_view, const Value*>> members(const Value& object);

template <typename T>
Status read_into(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    BRIMLO_TRY(read_into(element, item));
    out.push_back(std::move(item));
  }
  return {};
}
// Repeats collapse; the set keeps its own order.
template <typename T>
Status read_into(const Value& v, std::set<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  for (const auto& element : v) {
    T item{};
    BRIMLO_TRY(read_into(element, item));
    out.insert(std::move(item));
  }
  return {};
}
// An object used as a map: a repeated key keeps its last value.
template <typename T>
Status read_into(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  out.clear();
  for (const auto& [key, value] : members(v)) {
    T item{};
    BRIMLO_TRY(read_into(*value, item));
    out.insert_or_assign(std::string(key), std::move(item));
  }
  return {};
}

// Reads the fields of one record, given as an object or, where allowed, as an
// array of its fields in declaration order.
class Fields {
 public:
  // `what` names the record as the type errors do, e.g. "struct PassphraseParams".
  // `order` lists the record's fields in declaration order (for the array form).
  static Result<Fields> open(const Value& v, std::string_view what,
                             std::span<const std::string_view> order, bool allow_array = true);

  // As open(), but an array may stop early, as a record whose trailing fields
  // have defaults allows: an absent optional field keeps its default, an absent
  // required one fails with the length error.
  static Result<Fields> open_short(const Value& v, std::string_view what,
                                   std::span<const std::string_view> order);

  // The value of a field, nullptr when it is absent, or "duplicate field `{}`".
  Result<const Value*> find(std::string_view name) const;

  // The value of a required field, or the error of its absence.
  Result<const Value*> required(std::string_view name) const {
    const Value* v = BRIMLO_TRY(find(name));
    if (!v) return missing(name);
    return v;
  }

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
  // "missing field `{}`", or the length error of an array that stopped early.
  Error missing(std::string_view name) const;

 private:
  const Value* value_ = nullptr;
  std::span<const std::string_view> order_;
  std::string what_;
};

// Where each value of a parsed document lies in its text, so that a value that
// parsed but does not fit its record can be reported at its place.
class Places {
 public:
  // `root` is what parse(text) gave, unchanged since; both must outlive this.
  Places(const Value& root, std::string_view text);
  // The error's text followed by " at line {} column {}" of the value's last byte.
  Error at_end(Error e, const Value& v) const;
  // The same at the closing quote of the key that names `member`, a member value.
  Error at_key(Error e, const Value& member) const;

 private:
  struct Place {
    size_t end = 0;
    size_t key_end = 0;
  };
  size_t scan(const Value& v, size_t i);
  size_t skip_ws(size_t i) const;
  size_t skip_string(size_t i) const;
  Error at(Error e, size_t offset) const;

  std::string_view text_;
  std::unordered_map<const Value*, Place> places_;
};

// Overwrites every string value of a document before it is dropped, for
// documents that carried key material (member names are left alone).
void wipe(Value& v);

}  // namespace brimlo::json
