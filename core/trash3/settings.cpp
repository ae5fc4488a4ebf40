#include "core/trash3/settings.h"

#include <algorithm>

namespace brimlo::trash3 {
namespace {

void encode_days(compact::Writer& w, const FolderDays& list) {
  w.length(list.size());
  for (const auto& [folder, days] : list) {
    w.raw(folder);
    w.u32(days);
  }
}

Result<FolderDays> decode_days(compact::Reader& r) {
  const uint64_t n = BRIMLO_TRY(r.length(17));
  FolderDays out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const Id16 folder = BRIMLO_TRY(r.array<16>());
    out.emplace_back(folder, BRIMLO_TRY(r.u32()));
  }
  return out;
}

Status check_overrides(const FolderDays& list) {
  if (list.size() > kMaxFolderOverrides) return Error("too many folder overrides");
  auto not_above = [](const auto& a, const auto& b) { return a.first >= b.first; };
  if (std::adjacent_find(list.begin(), list.end(), not_above) != list.end())
    return Error("folder overrides are not sorted and unique");
  for (const auto& [folder, days] : list)
    if (days > kMaxRetentionDays) return Error("a folder keeps more than the longest retention");
  return {};
}

bool too_long(const std::optional<std::string>& t) { return t && t->size() > kMaxStorageNameBytes; }

}  // namespace

Status SettingsBody::validate() const {
  if (seq == 0) return Error("seq 0");
  if (days == 0 || days > kMaxRetentionDays) return Error::fmt("trash days {}", days);
  if (history_days > kMaxRetentionDays) return Error::fmt("history days {}", history_days);
  BRIMLO_TRY(check_overrides(folder_days));
  BRIMLO_TRY(check_overrides(folder_history));
  for (const auto& [folder, d] : folder_days)
    if (d == 0) return Error("a folder with 0 trash days");
  if (too_long(storage) || too_long(storage_id)) return Error("a storage name that long");
  return {};
}

Status SettingsBody::check(const record::RecordHeader& h) const {
  if (h.scope != record::kZeroId) return Error("settings are vault-wide");
  if (device != h.device) return Error("its device is not the record's writer");
  if (seq != h.seq) return Error("its seq is not the record's");
  return validate();
}

void SettingsBody::encode(compact::Writer& w) const {
  w.raw(device);
  w.u64(seq);
  w.u64(lamport);
  w.i64(updated_utc);
  w.u32(days);
  w.u32(history_days);
  w.optional_text(storage);
  w.optional_text(storage_id);
  encode_days(w, folder_days);
  encode_days(w, folder_history);
}

Result<SettingsBody> SettingsBody::decode(compact::Reader& r) {
  SettingsBody b;
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  b.lamport = BRIMLO_TRY(r.u64());
  b.updated_utc = BRIMLO_TRY(r.i64());
  b.days = BRIMLO_TRY(r.u32());
  b.history_days = BRIMLO_TRY(r.u32());
  b.storage = BRIMLO_TRY(r.optional_text());
  b.storage_id = BRIMLO_TRY(r.optional_text());
  b.folder_days = BRIMLO_TRY(decode_days(r));
  b.folder_history = BRIMLO_TRY(decode_days(r));
  return b;
}

}  // namespace brimlo::trash3
