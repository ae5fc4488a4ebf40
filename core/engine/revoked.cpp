#include "core/engine/revoked.h"

namespace brimlo::engine {
namespace {
constexpr std::string_view kRevokedFields[] = {"by", "issued_utc", "cutoff_seq", "wipe"};
}  // namespace

json::Value Revoked::to_json() const {
  json::Value v = json::Value::object();
  v["by"] = by;
  v["issued_utc"] = issued_utc;
  v["cutoff_seq"] = cutoff_seq;
  v["wipe"] = wipe;
  return v;
}

Result<Revoked> Revoked::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Revoked", kRevokedFields));
  Revoked r;
  BRIMLO_TRY(f.req("by", r.by));
  BRIMLO_TRY(f.req("issued_utc", r.issued_utc));
  BRIMLO_TRY(f.req("cutoff_seq", r.cutoff_seq));
  BRIMLO_TRY(f.req("wipe", r.wipe));
  return r;
}

}  // namespace brimlo::engine
