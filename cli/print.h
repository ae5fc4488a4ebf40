// The report printer: a command's result as indented JSON with --json, else as
// the command's own text, always followed by one line feed on standard output.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::cli {
namespace detail {

template <typename T>
json::Value to_value(const T& v) {
  if constexpr (std::is_same_v<T, json::Value>) {
    return v;
  } else {
    return v.to_json();
  }
}
template <typename T>
json::Value to_value(const std::vector<T>& list) {
  json::Value a = json::Value::array();
  for (const auto& e : list) a.push_back(to_value(e));
  return a;
}

// The JSON writer refuses text that is not UTF-8.
Result<std::string> pretty_text(const json::Value& v);

}  // namespace detail

// What `print` writes, without the final line feed.
template <typename T, typename F>
Result<std::string> render(bool json, const T& value, F&& text) {
  if (json) return detail::pretty_text(detail::to_value(value));
  return std::string(text(value));
}

template <typename T, typename F>
Status print(bool json, const T& value, F&& text) {
  std::string out = BRIMLO_TRY(render(json, value, std::forward<F>(text)));
  fmt::print(stdout, "{}\n", out);
  return {};
}

}  // namespace brimlo::cli
