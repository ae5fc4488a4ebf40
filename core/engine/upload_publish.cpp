// Around the publication of what an upload stored: the new packs that belong
// to it, recording each outcome of the pipeline, publishing while the upload
// runs, and removing the packs of an upload whose block map was not published.
#include <algorithm>

#include "core/engine/engine_ledger.h"
#include "core/engine/folder3/publish.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/push_report.h"
#include "core/engine/quotas.h"
#include "core/engine/upload.h"
#include "core/freespace.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/packs.h"
#include "core/pool_files.h"
#include "core/storage_wrappers.h"

namespace brimlo::engine {

std::optional<crypto::Hash32> object_hash(std::string_view text) {
  auto bytes = hex::decode(hex::trim(text));
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  crypto::Hash32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

namespace {

bool passing_failure(const Error& error) {
  if (auto pool = pool_error(error))
    return pool->kind == PoolError::Kind::NoDiskAttached || pool->kind == PoolError::Kind::NoRoom;
  return error.has(ErrorKind::LowSpace) || storage::is_network_error(error);
}

void add_once(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

std::vector<blockmap::StoredPacks> stored_packs(const Engine::OpenedStorages& storages, const ObjectTable& objects) {
  std::vector<blockmap::StoredPacks> out;
  for (const auto& [spec, storage] : storages) {
    std::vector<NewPack> kept;
    for (NewPack& pack : storage->take_new_packs()) {
      const bool ours = std::all_of(pack.members.begin(), pack.members.end(), [&](const PackMember& m) {
        const auto hash = object_hash(m.first);
        return hash && objects.contains(*hash);
      });
      if (ours) kept.push_back(std::move(pack));
    }
    if (!kept.empty()) out.emplace_back(spec.name(), std::move(kept));
  }
  return out;
}

void apply_upload(Engine& e, const std::string& folder, upload::Done done, PushReport& report,
                  std::optional<Error>& first_error, QuotaGate& quota) {
  if (!done.outcome.ok()) {
    quota.give_back(done.storage, done.size);
    const Error& error = done.outcome.error();
    if (passing_failure(error)) {
      add_once(report.storages_unavailable, done.storage);
    } else if (!first_error) {
      first_error = error;
    }
    return;
  }
  if (*done.outcome) {
    ++report.chunks_uploaded;
    report.bytes_uploaded += done.size;
  } else {
    quota.give_back(done.storage, done.size);
  }
  ledger::ChunkStored stored;
  stored.folder = Id::from_text_unchecked(folder);
  stored.chunk = Id::from_text_unchecked(done.chunk);
  stored.object = done.object;
  stored.storage = done.storage;
  stored.size = done.size;
  e.ledger3().legacy().push_back(std::move(stored));
}

}  // namespace brimlo::engine

namespace brimlo {

void Engine::publish_stored_so_far(std::string_view folder_name, const record::Id16& folder, uint32_t epoch,
                                   const OpenedStorages& storages, const engine::ObjectTable& objects,
                                   engine::Publication& publication) {
  auto stored = engine::stored_packs(storages, objects);
  if (stored.empty()) return;
  publication.bytes_since = 0;
  publication.last = env::clock().now();
  size_t count = 0;
  for (const auto& [name, list] : stored) count += list.size();
  Status published = [&]() -> Status {
    auto written = BRIMLO_TRY(blockmap::writer::written_packs(stored, objects.lookup()));
    const auto view = BRIMLO_TRY(ledger3().view3());
    BRIMLO_TRY(engine::folder3::publish_map3(*this, folder, epoch, written, view));
    (void)BRIMLO_TRY(commit3());
    return {};
  }();
  if (!published.ok()) {
    log::warn(engine::kPushTarget, "push {}: publishing the packs stored so far failed: {}", folder_name,
              published.error().full());
    return;
  }
  log::debug(engine::kPushTarget, "push {}: {} packs published during the upload", folder_name, count);
}

void Engine::delete_unsealed_packs(std::span<const blockmap::WrittenPack> packs) {
  auto opened = open_storages(true);
  if (!opened.ok()) return;
  for (const blockmap::WrittenPack& pack : packs) {
    const std::string name = hex::encode(pack.pack);
    const std::string key = packs::pack_key(name);
    for (const auto& [spec, storage] : *opened) {
      if (std::find(pack.storages.begin(), pack.storages.end(), spec.name()) == pack.storages.end()) continue;
      if (Status removed = storage->remove(key); !removed.ok())
        log::warn(engine::kPushTarget, "unsealed pack {} not removed from {}: {}", name.substr(0, 12), spec.name(),
                  removed.error().full());
    }
  }
}

}  // namespace brimlo

namespace brimlo::engine {

blockmap::ChunkLookup ObjectTable::lookup() const {
  return [this](std::string_view object) -> std::optional<blockmap::ChunkInfo> {
    const auto hash = object_hash(object);
    if (!hash) return std::nullopt;
    auto it = entries.find(*hash);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace brimlo::engine
