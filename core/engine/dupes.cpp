#include "core/engine/dupes.h"

#include <map>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/reports.h"
#include "core/hex.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/events.h"

namespace brimlo {

namespace engine {

json::Value DupeGroup::to_json() const {
  json::Value v = json::Value::object();
  v["content_hash"] = content_hash;
  v["size"] = size;
  v["paths"] = paths;
  return v;
}

json::Value LedgerEntry::to_json() const {
  json::Value v = json::Value::object();
  v["device"] = device;
  v["seq"] = seq;
  v["lamport"] = lamport;
  v["created_utc"] = created_utc;
  v["events"] = events;
  v["hash"] = hash;
  return v;
}

std::vector<DupeGroup> dupe_groups(const FolderState& state) {
  std::map<std::string, DupeGroup> by_hash;
  for (const auto& [path, file] : state.files) {
    if (file.deleted || file.size == 0) continue;
    auto [it, fresh] = by_hash.try_emplace(file.content_hash, DupeGroup{file.content_hash, file.size, {}});
    it->second.paths.push_back(path);
  }
  std::vector<DupeGroup> out;
  for (auto& [hash, group] : by_hash)
    if (group.paths.size() >= 2) out.push_back(std::move(group));
  return out;
}

}  // namespace engine

Result<std::vector<engine::DupeGroup>> engine::dupes(Engine& e, std::string_view folder) {
  auto [record, root] = BRIMLO_TRY(e.resolve_folder(folder));
  const auto state = BRIMLO_TRY(e.load_state<engine::FolderState>(record.folder_id));
  return engine::dupe_groups(state);
}

Result<std::vector<engine::LedgerEntry>> engine::ledger_entries(Engine& e) {
  constexpr uint64_t kLimit = 64ull << 20;
  const auto records = BRIMLO_TRY(e.ledger3().core().store.all());
  std::vector<engine::LedgerEntry> out;
  for (const auto& rec : records) {
    std::optional<crypto::SecretKey> key = e.ledger3().key_for3(rec.key_id);
    if (!key) continue;
    auto plain = ledger3::envelope::open_parts(std::span(&rec, 1), *key, kLimit);
    if (!plain.ok()) continue;
    auto batch = ledger3::Batch::from_compact(*plain);
    if (!batch.ok()) continue;
    out.push_back({hex::encode(rec.device), rec.seq, batch->clock, batch->time_utc, batch->events.size(),
                   hex::encode(rec.hash)});
  }
  return out;
}

}  // namespace brimlo
