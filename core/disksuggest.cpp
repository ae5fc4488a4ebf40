#include "core/disksuggest.h"

namespace brimlo {

json::Value SuggestSettings::to_json() const {
  json::Value j = json::Value::object();
  j["notify_overdue"] = notify_overdue;
  return j;
}

Result<SuggestSettings> SuggestSettings::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"notify_overdue"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct SuggestSettings", kFields));
  SuggestSettings s;
  BRIMLO_TRY(f.opt("notify_overdue", s.notify_overdue));
  return s;
}

}  // namespace brimlo
