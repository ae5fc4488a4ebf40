#include "core/engine/membership_removal.h"

#include <algorithm>
#include <limits>

#include "core/util.h"

namespace brimlo::engine::membership {
namespace {

constexpr std::string_view kRemovalFields[] = {"by", "by_name", "issued_utc", "wipe", "noticed_utc"};

std::optional<Removal> read_notice(const std::filesystem::path& path) {
  auto r = util::read_json<Removal>(path);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

}  // namespace

json::Value Removal::to_json() const {
  json::Value v = json::Value::object();
  v["by"] = by;
  v["by_name"] = by_name;
  v["issued_utc"] = issued_utc;
  v["wipe"] = wipe;
  v["noticed_utc"] = noticed_utc;
  return v;
}

Result<Removal> Removal::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Removal", kRemovalFields));
  Removal r;
  BRIMLO_TRY(f.req("by", r.by));
  BRIMLO_TRY(f.req("by_name", r.by_name));
  BRIMLO_TRY(f.req("issued_utc", r.issued_utc));
  BRIMLO_TRY(f.req("wipe", r.wipe));
  BRIMLO_TRY(f.req("noticed_utc", r.noticed_utc));
  return r;
}

std::string DeviceRemoved::text() const {
  constexpr uint64_t kMaxSecs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  std::string date = util::format_date(static_cast<int64_t>(std::min(issued_utc, kMaxSecs)));
  return fmt::format("this device was removed from the vault by {} on {}{}", by_name, date,
                     wipe ? "; its keys, sync state and folder contents were wiped"
                          : "; it no longer syncs (reset it to start over)");
}

std::string DeviceRemoved::debug() const {
  return fmt::format("DeviceRemoved {{ by_name: \"{}\", issued_utc: {}, wipe: {} }}", by_name, issued_utc, wipe);
}

Error DeviceRemoved::error() const { return Error::with_detail(text(), ErrorKind::DeviceRemoved, *this); }

std::optional<Removal> read_removed(const std::filesystem::path& home) { return read_notice(home / kRemovedFile); }

std::optional<Removal> removal_notice(const std::filesystem::path& home) {
  if (auto wiped = read_notice(home / kWipedFile)) return wiped;
  return read_removed(home);
}

}  // namespace brimlo::engine::membership
