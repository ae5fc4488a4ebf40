#include "core/engine/folder_safety.h"

#include "core/json.h"
#include "core/names.h"
#include "core/util.h"

namespace brimlo::engine::folder_safety {

namespace {
constexpr std::string_view kNote =
    "Brimlo syncs this directory. Without this file Brimlo pauses the folder instead of reading its files as "
    "deleted (an unmounted disk looks the same). Do not delete it.";
}  // namespace

Status write_marker_for(const std::filesystem::path& dir, const Id& folder, std::string_view name) {
  // Keys in byte order: readers may treat the object as a sorted map.
  json::Value v = json::Value::object();
  v["brimlo"] = "folder";
  v["folder_id"] = folder.str();
  v["name"] = std::string(name);
  v["note"] = std::string(kNote);
  Status st = util::write_atomic(dir / kMarkerFile, json::pretty(v));
  if (!st.ok()) return std::move(st).error().context(fmt::format("writing the folder marker in {}", names::display_path(dir)));
  return {};
}

}  // namespace brimlo::engine::folder_safety
