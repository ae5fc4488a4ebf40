#include "core/storage_settings.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/hex.h"
#include "core/storage.h"
#include "core/json_write.h"

namespace brimlo {
namespace {

constexpr std::array<std::string_view, 0> kNoArray{};

}  // namespace

Status read_into(const json::Value& v, DrainPhase& out) {
  std::string s;
  BRIMLO_TRY(json::read_into(v, s));
  if (s == "draining")
    out = DrainPhase::Draining;
  else if (s == "drained")
    out = DrainPhase::Drained;
  else
    return Error::fmt("unknown variant `{}`, expected `draining` or `drained`", s);
  return {};
}

json::Value DrainSetting::to_json() const {
  json::Value j = json::Value::object();
  j["phase"] = phase == DrainPhase::Draining ? "draining" : "drained";
  j["started_utc"] = started_utc;
  j["driver"] = driver;
  j["remove_when_empty"] = remove_when_empty;
  if (budget_bytes_per_day) j["budget_bytes_per_day"] = *budget_bytes_per_day;
  j["confirm_cold_read"] = confirm_cold_read;
  if (drained_utc) j["drained_utc"] = *drained_utc;
  return j;
}

Result<DrainSetting> DrainSetting::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct DrainSetting", kNoArray, false));
  DrainSetting d;
  BRIMLO_TRY(f.req("phase", d.phase));
  BRIMLO_TRY(f.req("started_utc", d.started_utc));
  BRIMLO_TRY(f.req("driver", d.driver));
  BRIMLO_TRY(f.opt("remove_when_empty", d.remove_when_empty));
  BRIMLO_TRY(f.opt("budget_bytes_per_day", d.budget_bytes_per_day));
  BRIMLO_TRY(f.opt("confirm_cold_read", d.confirm_cold_read));
  BRIMLO_TRY(f.opt("drained_utc", d.drained_utc));
  return d;
}

json::Value StorageSettings::to_json() const {
  json::Value j = json::Value::object();
  if (quota_bytes) j["quota_bytes"] = *quota_bytes;
  if (quota_objects) j["quota_objects"] = *quota_objects;
  if (drain) j["drain"] = drain->to_json();
  return j;
}

std::string StorageSettings::compact() const { return json::compact(to_json()); }

Result<StorageSettings> StorageSettings::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct StorageSettings", kNoArray, false));
  StorageSettings s;
  BRIMLO_TRY(f.opt("quota_bytes", s.quota_bytes));
  BRIMLO_TRY(f.opt("quota_objects", s.quota_objects));
  if (const json::Value* d = BRIMLO_TRY(f.find("drain"))) s.drain = BRIMLO_TRY(storage_settings::read_drain(*d));
  return s;
}

json::Value SettingsEntry::to_json() const {
  json::Value j = settings.to_json();
  j["updated_utc"] = updated_utc;
  if (by) j["by"] = by->str();
  return j;
}

Result<SettingsEntry> SettingsEntry::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct SettingsEntry", kNoArray, false));
  SettingsEntry e;
  BRIMLO_TRY(f.req("updated_utc", e.updated_utc));
  BRIMLO_TRY(f.opt("by", e.by));
  e.settings = BRIMLO_TRY(StorageSettings::from_json(v));
  return e;
}

namespace storage_settings {

json::Value map_to_json(const StorageSettingsMap& map) {
  return json::object_of(map);
}

Result<StorageSettingsMap> map_from_json(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  StorageSettingsMap out;
  for (const auto& [name, entry] : json::members(v)) {
    auto read = SettingsEntry::from_json(*entry);
    if (!read.ok()) return std::move(read).error();
    out.insert_or_assign(std::string(name), std::move(read).value());
  }
  return out;
}

Result<std::optional<DrainSetting>> read_drain(const json::Value& v) {
  if (v.is_null()) return std::optional<DrainSetting>();
  return std::optional<DrainSetting>(BRIMLO_TRY(DrainSetting::from_json(v)));
}

Result<uint64_t> parse_size(std::string_view text) {
  std::string s;
  for (char c : hex::trim(text))
    if (c != ' ') s += c;
  size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
  std::string_view number = std::string_view(s).substr(0, n);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size())
    return Error::fmt("not a size: {} (for example 500GB or 1TB)", text);
  std::string unit;
  for (char c : std::string_view(s).substr(n)) unit += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  static const std::map<std::string, double, std::less<>> kUnits{
      {"", 1},           {"b", 1},          {"k", 1e3},        {"kb", 1e3},       {"m", 1e6},
      {"mb", 1e6},       {"g", 1e9},        {"gb", 1e9},       {"t", 1e12},       {"tb", 1e12},
      {"p", 1e15},       {"pb", 1e15},      {"kib", 1024.0},   {"mib", 1048576.0}, {"gib", 1073741824.0},
      {"tib", 1099511627776.0}, {"pib", 1125899906842624.0}};
  auto it = kUnits.find(unit);
  if (it == kUnits.end())
    return Error::fmt("unknown size unit {} in {} (use kB, MB, GB, TB, KiB, MiB, GiB or TiB)",
                      storage::quote(std::string_view(s).substr(n)), text);
  double product = value * it->second;
  if (!std::isfinite(product) || product < 1 || product > 18446744073709551616.0)
    return Error::fmt("a size must be at least one byte: {}", text);
  double rounded = std::round(product);
  if (rounded >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(rounded);
}

}  // namespace storage_settings
}  // namespace brimlo
