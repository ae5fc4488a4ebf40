#include "core/forward.h"

namespace brimlo {

json::Value ForwardSettings::to_json() const {
  json::Value j = json::Value::object();
  j["enabled"] = enabled;
  if (max_mib) j["max_mib"] = *max_mib;
  if (buffer_mib) j["buffer_mib"] = *buffer_mib;
  return j;
}

Result<ForwardSettings> ForwardSettings::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"enabled", "max_mib", "buffer_mib"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct ForwardSettings", kFields));
  ForwardSettings s;
  BRIMLO_TRY(f.opt("enabled", s.enabled));
  BRIMLO_TRY(f.opt("max_mib", s.max_mib));
  BRIMLO_TRY(f.opt("buffer_mib", s.buffer_mib));
  return s;
}

}  // namespace brimlo
