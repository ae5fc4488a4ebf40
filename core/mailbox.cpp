#include "core/mailbox.h"
#include "core/json_write.h"

namespace brimlo {

json::Value MailboxSettings::to_json() const {
  json::Value j = json::Value::object();
  j["enabled"] = enabled;
  if (!keep_free.empty()) j["keep_free"] = json::array_of(keep_free);
  return j;
}

Result<MailboxSettings> MailboxSettings::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"enabled", "keep_free"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct MailboxSettings", kFields));
  MailboxSettings s;
  BRIMLO_TRY(f.opt("enabled", s.enabled));
  BRIMLO_TRY(f.opt("keep_free", s.keep_free));
  return s;
}

}  // namespace brimlo
