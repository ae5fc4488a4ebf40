// Reading, adopting and publishing the vault's trash settings record, and the
// lookups on the settings cache.
#include <algorithm>

#include <fmt/format.h>

#include "core/engine/engine.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/members3.h"
#include "core/engine/storage_identity.h"
#include "core/engine/trash_settings.h"
#include "core/membership3/keys.h"
#include "core/membership3/trust.h"
#include "core/record/accept.h"
#include "core/record/store.h"
#include "core/record/writer.h"
#include "core/storage.h"

namespace brimlo {

namespace {

constexpr int64_t kReadWindow = 600;
constexpr uint64_t kNewestRead = 8;
constexpr uint64_t kAttempts = 8;

record::StreamRef settings_stream(const record::Id16& device) {
  return record::StreamRef{record::Kind::Settings, record::kZeroId, device, std::nullopt, std::nullopt};
}

// Newest first: updated time, then lamport, then device, then seq.
bool newer(const trash3::SettingsBody& a, const trash3::SettingsBody& b) {
  return std::tie(a.updated_utc, a.lamport, a.device, a.seq) > std::tie(b.updated_utc, b.lamport, b.device, b.seq);
}

}  // namespace

std::filesystem::path Engine::settings_cache_path() const { return home_ / "state" / "trash" / "settings.json"; }

SettingsCache Engine::load_settings_cache() const {
  auto read = util::read_json_or_default<SettingsCache>(settings_cache_path());
  return read.ok() ? std::move(read).value() : SettingsCache{};
}

Status Engine::save_settings_cache(const SettingsCache& cache) const {
  return util::write_json(settings_cache_path(), cache);
}

uint32_t Engine::trash_days_for(const Id& folder) const {
  const SettingsCache cache = load_settings_cache();
  const TrashSettings settings = cache.settings.value_or(TrashSettings{});
  auto it = settings.folder_days.find(folder.str());
  const uint32_t days = it != settings.folder_days.end() ? it->second : settings.days;
  return std::max<uint32_t>(days, 1);
}

std::optional<std::string> Engine::resolve_trash_storage(const TrashSettings& settings) {
  if (!settings.storage) return std::nullopt;
  if (settings.storage_id) {
    for (const StorageSpec& spec : std::vector<StorageSpec>(config_.storages)) {
      if (std::holds_alternative<StorageSpec::Pool>(spec.v) || engine::is_carrier(spec)) continue;
      auto opened = open_spec(spec);
      if (!opened.ok()) continue;
      auto identity = engine::storage_identity(**opened);
      if (identity.ok() && *identity == *settings.storage_id) return spec.name();
    }
  }
  for (const StorageSpec& spec : config_.storages)
    if (!engine::is_carrier(spec) && spec.name() == *settings.storage) return spec.name();
  return std::nullopt;
}

std::optional<std::string> Engine::trash_storage_here() const {
  const SettingsCache cache = load_settings_cache();
  if (!cache.settings || !cache.local_storage) return std::nullopt;
  for (const StorageSpec& spec : config_.storages)
    if (spec.name() == *cache.local_storage) return spec.name();
  return std::nullopt;
}

Status Engine::trash_read_settings(const OpenedStorages& storages, bool force, int64_t now) {
  if (local_vault_.member) return {};
  SettingsCache cache = load_settings_cache();
  if (!force && now - cache.read_utc < kReadWindow) return {};

  // Only current vault devices may write settings; the trust table says who they are.
  const engine::Members3& m = members3();
  const record::Id16 self = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
  const record::Id16 vault = BRIMLO_TRY(engine::bin(local_vault_.vault_id.str()));
  std::set<record::Id16> candidates{self};
  for (const auto& [device, entry] : m.devices.devices)
    if (!m.revoked.contains(device)) candidates.insert(device);
  membership3::VaultKeys held;
  for (const auto& [epoch, key] : vault_epochs_.keys) held.insert(epoch, key.clone());
  const membership3::KeyRing keys(held, self);
  const membership3::Trust trust(m.devices, m.revoked, &m.folders, &m.members);
  const record::Acceptor acceptor(keys, trust, vault);

  std::map<record::Id16, trash3::SettingsBody> kept;
  std::optional<Error> first_down;
  bool read_through = false;
  for (const auto& [spec, storage] : storages) {
    const record::RecordStore store(*storage, acceptor);
    bool down = false;
    for (const record::Id16& device : candidates) {
      const record::StreamRef stream = settings_stream(device);
      auto all = store.list_after(stream, 0);
      if (!all.ok()) {
        if (!health_.failed(spec.name(), all.error())) return std::move(all).error();
        if (!first_down) first_down = std::move(all).error();
        down = true;
        break;
      }
      if (all->empty()) continue;
      const uint64_t h = all->back().seq;
      auto newest = store.list_after(stream, h > kNewestRead ? h - kNewestRead : 0);
      if (!newest.ok()) {
        if (!health_.failed(spec.name(), newest.error())) return std::move(newest).error();
        if (!first_down) first_down = std::move(newest).error();
        down = true;
        break;
      }
      for (const record::Listed& listed : *newest) {
        auto parts = store.fetch(listed);
        if (!parts.ok()) {
          if (!health_.failed(spec.name(), parts.error())) return std::move(parts).error();
          if (!first_down) first_down = std::move(parts).error();
          down = true;
          break;
        }
        if (!parts->ok()) continue;  // refused: an older record may stand for the device
        auto outcome = acceptor.accept<trash3::SettingsBody>(parts->value());
        if (outcome.type == record::Outcome<trash3::SettingsBody>::Type::Refused) continue;
        // Settings records stand alone: one the ledger does not announce is judged by its own check.
        if (outcome.type == record::Outcome<trash3::SettingsBody>::Type::Unannounced &&
            !outcome.record->body.check(outcome.record->header).ok())
          continue;
        trash3::SettingsBody& body = outcome.record->body;
        auto [slot, added] = kept.try_emplace(body.device, body);
        if (!added && body.seq > slot->second.seq) slot->second = body;
      }
      if (down) break;
    }
    if (!down) read_through = true;
  }
  if (first_down && !read_through) return std::move(*first_down);

  const trash3::SettingsBody* winner = nullptr;
  for (const auto& [device, body] : kept)
    if (!winner || newer(body, *winner)) winner = &body;
  const int64_t cached_utc = cache.settings ? cache.settings->updated_utc : 0;
  if (winner && winner->updated_utc > cached_utc) {
    TrashSettings adopted = TrashSettings::from_body(*winner);
    cache.local_storage = resolve_trash_storage(adopted);
    cache.settings = std::move(adopted);
  }
  cache.read_utc = now;
  return save_settings_cache(cache);
}

Result<TrashSettings> Engine::trash_settings_fresh() {
  OpenedStorages storages = BRIMLO_TRY(metadata_storages(false));
  std::erase_if(storages, [](const auto& entry) { return engine::is_carrier(entry.first); });
  BRIMLO_TRY(trash_read_settings(storages, true, static_cast<int64_t>(engine::now_secs())));
  return load_settings_cache().settings.value_or(TrashSettings{});
}

Status Engine::publish_trash_settings(TrashSettings settings) {
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  settings.updated_utc = std::max(settings.updated_utc + 1, now);
  settings.device = local_vault_.device_id;
  const OpenedStorages storages = BRIMLO_TRY(metadata_storages(true));
  const record::Id16 self = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));

  trash3::SettingsBody body;
  body.device = self;
  body.lamport = clock_.next + 1;
  body.updated_utc = settings.updated_utc;
  body.days = std::clamp<uint32_t>(settings.days, 1, trash3::kMaxRetentionDays);
  body.history_days = std::min(settings.history_days, trash3::kMaxRetentionDays);
  body.storage = settings.storage;
  body.storage_id = settings.storage_id;
  std::tie(body.folder_days, body.folder_history) = BRIMLO_TRY(settings.to_record());
  body.seq = 1;  // the checks of the body itself, before a number is chosen
  if (Status valid = body.validate(); !valid.ok())
    return Error::fmt("trash settings: {}", valid.error().full());
  if (storages.empty()) return Error("no storage to write the record to");

  const record::StreamRef stream = settings_stream(self);
  const uint64_t h = BRIMLO_TRY(highest_seq3(storages, stream));
  const record::KeyId key = record::KeyId::registry(vault_epochs_.current());
  bool written = false;
  for (uint64_t i = 1; i <= kAttempts && !written; ++i) {
    body.seq = h + i;
    const record::SealedRecord sealed = BRIMLO_TRY(with_writer3(
        [&](const record::RecordWriter& w) { return w.seal(stream, body.seq, body.seq, key, body); }));
    written = BRIMLO_TRY(put_record_parts3(storages, true, stream, body.seq, sealed.parts));
  }
  if (!written) return Error("no free sequence number for the next record");

  SettingsCache cache = load_settings_cache();
  cache.local_storage = resolve_trash_storage(settings);
  cache.settings = std::move(settings);
  cache.read_utc = now;
  return save_settings_cache(cache);
}

}  // namespace brimlo
