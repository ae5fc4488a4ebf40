#include "core/placement.h"

namespace brimlo {
namespace {
constexpr std::string_view kFields[] = {"storages", "storage_ids", "places"};
}  // namespace

json::Value Placement::to_json() const {
  json::Value v = json::Value::object();
  if (!storages.empty()) v["storages"] = storages;
  if (!storage_ids.empty()) {
    json::Value ids = json::Value::object();
    for (const auto& [name, id] : storage_ids) ids[name] = id;
    v["storage_ids"] = std::move(ids);
  }
  if (!places.empty()) v["places"] = places;
  return v;
}

Result<Placement> Placement::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Placement", kFields));
  Placement out;
  BRIMLO_TRY(f.opt("storages", out.storages));
  BRIMLO_TRY(f.opt("storage_ids", out.storage_ids));
  BRIMLO_TRY(f.opt("places", out.places));
  return out;
}

}  // namespace brimlo
