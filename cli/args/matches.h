// What the parser matched: typed values by argument id, and the chosen sub-command
// with its own matches. Converters take values out of it into their records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/args/command.h"
#include "core/error.h"

namespace brimlo::cli::args {

// One parsed value; it keeps the type it was declared with, so that taking it
// as another type is caught.
struct Value {
  ValueType type = ValueType::Text;
  std::variant<std::string, bool, uint64_t, int64_t, double> v;
};

enum class Source : uint8_t { CommandLine, Env, Default };

struct Matched {
  std::vector<Value> values;
  Source source = Source::CommandLine;
};

struct Matches;

struct SubMatch {
  std::string name;
  std::unique_ptr<Matches> matches;
};

struct Matches {
  std::map<std::string, Matched, std::less<>> args;
  std::optional<SubMatch> sub;

  bool given(std::string_view id) const;
  std::optional<SubMatch> take_subcommand();

  // The one value of an always-present field; missing, the conversion error
  // "the following required argument was not provided: <id>".
  template <typename T> Result<T> one(std::string_view id);
  template <typename T> std::optional<T> maybe(std::string_view id);
  template <typename T> std::vector<T> all(std::string_view id);

 private:
  std::vector<Value> take(std::string_view id);
};

// The conversion's three failures.
Error missing_subcommand();
Error unrecognized_subcommand(std::string_view name);
Error missing_argument(std::string_view id);

// A value taken as a type other than the declared one: a programming error
// that ends the process.
[[noreturn]] void type_mismatch(std::string_view id, ValueType declared, std::string_view wanted);

template <typename T>
T value_as(std::string_view id, Value&& v) {
  auto wrong = [&](std::string_view wanted) { type_mismatch(id, v.type, wanted); };
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.type != ValueType::Text && v.type != ValueType::Word) wrong("text");
    return std::get<std::string>(std::move(v.v));
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    if (v.type != ValueType::Path) wrong("path");
    return std::filesystem::path(std::get<std::string>(std::move(v.v)));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.type != ValueType::Flag && v.type != ValueType::TrueFalse && v.type != ValueType::BoolWord) wrong("bool");
    return std::get<bool>(v.v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (v.type != ValueType::I64) wrong("i64");
    return std::get<int64_t>(v.v);
  } else if constexpr (std::is_same_v<T, double>) {
    if (v.type != ValueType::Decimal) wrong("f64");
    return std::get<double>(v.v);
  } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>) {
    constexpr ValueType want = sizeof(T) == 1 ? ValueType::U8 : sizeof(T) == 2 ? ValueType::U16 : ValueType::U32;
    if (v.type != want) wrong(sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : "u32");
    return static_cast<T>(std::get<uint64_t>(v.v));
  } else {
    static_assert(std::is_same_v<T, uint64_t> || std::is_same_v<T, size_t>, "no value type for this field");
    bool fits = (std::is_same_v<T, uint64_t> && v.type == ValueType::U64) ||
                (std::is_same_v<T, size_t> && v.type == ValueType::Size);
    if (!fits) wrong(std::is_same_v<T, size_t> && !std::is_same_v<T, uint64_t> ? "usize" : "u64");
    return static_cast<T>(std::get<uint64_t>(v.v));
  }
}

template <typename T>
Result<T> Matches::one(std::string_view id) {
  auto values = take(id);
  if (values.empty()) return missing_argument(id);
  return value_as<T>(id, std::move(values.front()));
}

template <typename T>
std::optional<T> Matches::maybe(std::string_view id) {
  auto values = take(id);
  if (values.empty()) return std::nullopt;
  return value_as<T>(id, std::move(values.front()));
}

template <typename T>
std::vector<T> Matches::all(std::string_view id) {
  std::vector<T> out;
  for (auto& v : take(id)) out.push_back(value_as<T>(id, std::move(v)));
  return out;
}

}  // namespace brimlo::cli::args
