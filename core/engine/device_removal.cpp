#include "core/engine/device_removal.h"

#include <algorithm>

#include "core/engine/logged.h"
#include "core/hex.h"
#include "core/log.h"

namespace brimlo::engine {

namespace {

constexpr std::string_view kTarget = "brimlo::engine::membership";

constexpr std::string_view kFields[] = {"device_id", "name",         "devices",         "key_epoch",
                                        "cutoff_seq", "wipe",         "keys_sent_to",    "keys_pending_for",
                                        "folders_rekeyed", "folders_not_rekeyed"};

bool lower_hex32(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

json::Value RevokeReport::to_json() const {
  json::Value v = json::Value::object();
  v["device_id"] = device_id;
  v["name"] = name;
  v["devices"] = devices;
  v["key_epoch"] = key_epoch;
  v["cutoff_seq"] = cutoff_seq;
  v["wipe"] = wipe;
  v["keys_sent_to"] = keys_sent_to;
  v["keys_pending_for"] = keys_pending_for;
  v["folders_rekeyed"] = folders_rekeyed;
  v["folders_not_rekeyed"] = folders_not_rekeyed;
  return v;
}

Result<RevokeReport> RevokeReport::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct RevokeReport", kFields, false));
  RevokeReport r;
  BRIMLO_TRY(f.req("device_id", r.device_id));
  BRIMLO_TRY(f.req("name", r.name));
  BRIMLO_TRY(f.opt("devices", r.devices));
  BRIMLO_TRY(f.req("key_epoch", r.key_epoch));
  BRIMLO_TRY(f.req("cutoff_seq", r.cutoff_seq));
  BRIMLO_TRY(f.req("wipe", r.wipe));
  BRIMLO_TRY(f.req("keys_sent_to", r.keys_sent_to));
  BRIMLO_TRY(f.req("keys_pending_for", r.keys_pending_for));
  BRIMLO_TRY(f.req("folders_rekeyed", r.folders_rekeyed));
  BRIMLO_TRY(f.req("folders_not_rekeyed", r.folders_not_rekeyed));
  return r;
}

Result<std::string> resolve_revoke_target(RemovalHost& host, std::string_view target) {
  std::set<std::string> matches;
  for (const Candidate& c : host.candidates())
    if (c.name == target || c.id == target || (target.size() >= 8 && c.id.starts_with(target))) matches.insert(c.id);
  if (matches.empty()) return Error::fmt("no device named {} in this vault (see `brimlo device list`)", target);
  if (matches.size() > 1) return Error::fmt("several devices are named {}: use the device id instead", target);
  const std::string id = *matches.begin();
  if (id == host.own_id())
    return Error::fmt(
        "a device cannot remove itself: remove it from another device, or reset this one (Settings, or `brimlo reset "
        "--yes`) to start over");
  if (host.was_removed(id)) return Error::fmt("{} was already removed", target);
  if (!host.belongs(id)) return Error::fmt("{} is not a current device of this vault", target);
  return id;
}

Result<RevokeReport> revoke_many_as(RemovalHost& host, const std::vector<std::string>& ids, bool wipe) {
  if (ids.empty()) return Error("no current device to remove");
  const std::string me = host.own_id();
  if (std::find(ids.begin(), ids.end(), me) != ids.end()) return Error("a device cannot remove itself");
  const std::set<std::string> sorted(ids.begin(), ids.end());
  std::vector<std::pair<Id16, uint64_t>> cutoffs;
  std::vector<std::string> names;
  for (const std::string& id : sorted) {
    if (!lower_hex32(id)) return Error::fmt("id {} is not 16 bytes of hex", id);
    const Id16 device = *record::parse_id16(id);
    cutoffs.emplace_back(device, host.ledger_head(device));
  }
  for (const std::string& id : sorted) names.push_back(host.device_name(id));
  if (!host.has_storage_to_publish()) return Error("this device has no storage to publish the removal to");

  const RemovalOutcome outcome = BRIMLO_TRY(host.remove_in_session(cutoffs, wipe));
  host.after_removal();

  std::set<std::string>& reminder = host.credential_rotation();
  bool added = false;
  for (const std::string& storage : host.storages()) added |= reminder.insert(storage).second;
  if (added) {
    if (Status saved = host.save_config(); !saved.ok())
      log::warn(kTarget, "the device was removed, but the credential reminder was not saved: {}",
                saved.error().full());
  }

  RevokeReport report;
  report.device_id = *sorted.begin();
  report.name = names.front();
  report.devices = names;
  report.key_epoch = outcome.epoch;
  report.cutoff_seq = cutoffs.front().second;
  report.wipe = wipe;
  for (const Id16& d : outcome.keys_sent_to)
    if (record::hex16(d) != me) report.keys_sent_to.push_back(host.device_name(record::hex16(d)));
  for (const Id16& f : outcome.rekeyed) report.folders_rekeyed.push_back(host.folder_name(f));
  for (const Id16& f : outcome.not_rekeyed) report.folders_not_rekeyed.push_back(host.folder_name(f));
  return report;
}

Result<RevokeReport> revoke_device(RemovalHost& host, std::string_view target, bool wipe) {
  return logged<RevokeReport>(
      "revoke device",
      [&]() -> Result<RevokeReport> {
        if (host.member_device()) return Error("a member device cannot remove devices from the owner's vault");
        BRIMLO_TRY(host.ensure_active());
        if (Status pulled = host.pull(); !pulled.ok())
          log::warn(kTarget, "removing a device without reading the storages first: {}", pulled.error().full());
        const std::string_view trimmed = hex::trim(target);
        if (auto org = host.org_not_admin())
          return Error::fmt("in the organization {}, only an administrator can remove devices", *org);
        const std::string id = BRIMLO_TRY(resolve_revoke_target(host, trimmed));
        RevokeReport report = BRIMLO_TRY(revoke_many_as(host, {id}, wipe));
        if (Status recorded = host.record_in_org(id, wipe, report.key_epoch); !recorded.ok())
          log::warn(kTarget, "the device was removed, but the organization's records were not updated: {}",
                    recorded.error().full());
        return report;
      },
      [](const RevokeReport& r) { return r.to_json(); });
}

}  // namespace brimlo::engine
