// JSON state files: one record per file, pretty JSON, written atomically.
#include <sys/stat.h>

#include "core/json.h"
#include "core/names.h"
#include "core/util.h"

namespace brimlo::util {
namespace {

namespace fs = std::filesystem;

}  // namespace

namespace detail {

Status read_json_value(const fs::path& path, Status (*convert)(const json::Value&, void*), void* out) {
  std::string text = BRIMLO_TRY_CTX(env::read_file(path), fmt::format("read {}", names::display_path(path)));
  json::Value v = BRIMLO_TRY_CTX(json::parse(text), fmt::format("parse {}", names::display_path(path)));
  return convert(v, out).context(fmt::format("parse {}", names::display_path(path)));
}

Status write_json_value(const fs::path& path, const json::Value& value) {
  std::string text;
  try {
    text = json::pretty(value);
  } catch (const nlohmann::json::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    std::string_view what = e.what();
    if (auto at = what.find("] "); at != std::string_view::npos) what.remove_prefix(at + 2);
    return Error(std::string(what));
  }
  return write_atomic(path, text);
}

bool exists_for_default(const fs::path& path) {
  struct stat st {};
  return env::file_calls().stat(path.c_str(), &st) == 0;
}

}  // namespace detail

Status write_json(const fs::path& path, const json::Value& value) { return detail::write_json_value(path, value); }

Status write_json(const fs::path& path, const std::set<std::string>& value) {
  json::Value v = json::Value::array();
  for (const auto& s : value) v.push_back(s);
  return detail::write_json_value(path, v);
}

Status write_json(const fs::path& path, int64_t value) { return detail::write_json_value(path, json::Value(value)); }

template <>
Result<json::Value> read_json<json::Value>(const fs::path& path) {
  std::optional<json::Value> out;
  BRIMLO_TRY(detail::read_json_value(
      path,
      [](const json::Value& v, void* o) -> Status {
        *static_cast<std::optional<json::Value>*>(o) = v;
        return {};
      },
      &out));
  return std::move(*out);
}

template <>
Result<std::set<std::string>> read_json<std::set<std::string>>(const fs::path& path) {
  std::set<std::string> out;
  BRIMLO_TRY(detail::read_json_value(
      path,
      [](const json::Value& v, void* o) -> Status {
        if (!v.is_array()) return json::invalid_type(v, "a sequence");
        auto& set = *static_cast<std::set<std::string>*>(o);
        for (const auto& e : v) {
          std::string s;
          if (Status st = json::read_into(e, s); !st.ok()) return st;
          set.insert(std::move(s));
        }
        return {};
      },
      &out));
  return out;
}

template <>
Result<int64_t> read_json<int64_t>(const fs::path& path) {
  int64_t out = 0;
  BRIMLO_TRY(detail::read_json_value(
      path, [](const json::Value& v, void* o) -> Status { return json::read_into(v, *static_cast<int64_t*>(o)); },
      &out));
  return out;
}

}  // namespace brimlo::util
