#include "core/changes.h"

namespace brimlo::changes {

json::Value ChangeLimits::to_json() const {
  json::Value v = json::Value::object();
  v["per_file"] = per_file;
  v["per_folder"] = per_folder;
  return v;
}

Result<ChangeLimits> ChangeLimits::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"per_file", "per_folder"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct ChangeLimits", kFields));
  ChangeLimits limits;
  BRIMLO_TRY(f.opt("per_file", limits.per_file));
  BRIMLO_TRY(f.opt("per_folder", limits.per_folder));
  return limits;
}

}  // namespace brimlo::changes
