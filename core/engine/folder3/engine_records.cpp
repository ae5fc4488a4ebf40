#include "core/engine/folder3/engine_records.h"

#include <utility>

#include "core/blockmap/shared_table.h"
#include "core/engine/engine.h"
#include "core/engine/folder3/engine_trust.h"
#include "core/engine/folder3/manifest_cache.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/members3.h"
#include "core/membership3/keys.h"
#include "core/storages3/copies.h"

namespace brimlo::engine::folder3 {

Result<membership3::GrantedKeys> folder_keys3(const Engine& e) {
  membership3::GrantedKeys out;
  for (auto& keys : BRIMLO_TRY(e.keyring_keys())) out.add(std::move(keys));
  for (const auto& [id, keys] : e.members3().granted.all()) out.add(membership3::clone_keys(keys));
  return out;
}

Status with_acceptor(Engine& e, const ledger3::LedgerView& view,
                     const std::function<Status(const record::Acceptor&)>& read) {
  const auto own = record::parse_id16(e.local_vault().device_id.str());
  if (!own) return Error("a device id is 16 bytes");
  const auto vault = BRIMLO_TRY(bin(e.local_vault().vault_id.str()));
  membership3::VaultKeys held;
  for (const auto& [epoch, key] : e.vault_epochs().keys) held.insert(epoch, key.clone());
  const membership3::GrantedKeys granted = BRIMLO_TRY(folder_keys3(e));
  const Members3& members = e.members3();
  membership3::KeyRing keys(held, *own);
  keys.granted = &granted;
  keys.devices = &members.devices;
  keys.members = &members.members;
  const EngineTrust trust(members, view);
  const record::Acceptor acceptor(keys, trust, vault);
  return read(acceptor);
}

void note_refused(Engine& e, const record::RecordsRefused& tally) {
  if (tally.by_kind.empty()) return;
  Core3& core = e.ledger3().core();
  std::lock_guard lock(core.refused_mutex);
  for (const auto& [reason, count] : tally.by_kind) core.refused.by_kind[reason] += count;
  core.refused.names.insert(tally.names.begin(), tally.names.end());
}

Result<RecordsPulled> pull_folder_records(Engine& e, const record::Id16& folder, const ledger3::LedgerView& view) {
  auto table = BRIMLO_TRY(e.table3(folder));
  auto cached = load_manifests(e.home(), folder);
  const auto own = record::parse_id16(e.local_vault().device_id.str());
  if (!own) return Error("a device id is 16 bytes");
  auto opened = BRIMLO_TRY(e.metadata_storages(false));
  std::vector<NamedStorage> storages;
  for (const auto& [spec, storage] : opened) storages.push_back({spec.name(), storage.get()});

  const Members3& members = e.members3();
  record::RecordsRefused tally;
  std::optional<RecordsPulled> pulled;
  Status read = with_acceptor(e, view, [&](const record::Acceptor& acceptor) -> Status {
    const PullInputs inputs{
        *table,
        view,
        acceptor,
        *own,
        storages,
        [&e](std::string_view name, const Error& error) { return e.health().failed(name, error); },
        [&](const record::Id16& device) { return belongs(members, device, folder); },
    };
    pulled.emplace(BRIMLO_TRY(pull_records(std::move(cached), inputs, tally)));
    return {};
  });
  if (!read.ok()) return std::move(read).error();
  note_refused(e, tally);
  BRIMLO_TRY(save_manifests(e.home(), folder, pulled->manifests));
  return std::move(*pulled);
}

std::set<std::string> block_copies3(Engine& e, const ledger3::LedgerView& view, std::string_view folder,
                                    std::string_view object) {
  const auto id = record::parse_id16(folder);
  const auto block = storages3::copies::object_bin(Id::from_text_unchecked(std::string(object)));
  if (!id || !block.ok()) return {};
  auto table = e.table3(*id);
  if (!table.ok()) return {};
  auto reading = (*table)->read();
  return view.block_copies(*block, blockmap::TableView(reading.table));
}

}  // namespace brimlo::engine::folder3
