// `Engine::status`: gathers the inputs of the status report; the counting is
// done by the protection module over plain tables.
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "core/blockmap/shared_table.h"
#include "core/engine/deletion_guard.h"
#include "core/engine/engine.h"
#include "core/engine/folder3/manifest_cache.h"
#include "core/engine/folder_mounts.h"
#include "core/engine/folder_objects.h"
#include "core/engine/folder_safety.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/membership_devices.h"
#include "core/engine/reports.h"
#include "core/engine/status.h"
#include "core/hex.h"
#include "core/ledger/view.h"
#include "core/ledger3/view.h"
#include "core/manifest3/reader.h"
#include "core/names_local.h"
#include "core/policy_eval.h"
#include "core/record/kinds.h"
#include "core/storages3/copies.h"

namespace brimlo {

namespace {

using engine::protection::ChunkCover;
using engine::protection::ObjectCover;
using engine::protection::StorageCopy;

// The block copies of the folder's table, one lookup per read lock.
struct Copies {
  const ledger3::LedgerView& view;
  std::shared_ptr<blockmap::SharedTable> table;
  std::vector<StorageCopy> of(const ledger3::Hash32& block) const {
    std::vector<StorageCopy> out;
    if (!table) return out;
    auto reading = table->read();
    for (auto& c : storages3::copies::block_copy_details(view, blockmap::TableView(reading.table), block))
      out.push_back({std::move(c.storage), c.verified});
    return out;
  }
};

// The chunk references of the live files whose path is in the local index.
template <typename Key>
std::unordered_set<std::string> local_refs(const engine::FolderState& state, Key key) {
  std::unordered_set<std::string> out;
  for (const auto& [path, file] : state.files)
    if (!file.deleted && state.local_index.contains(path))
      for (const auto& c : file.chunks) out.insert(key(c).str());
  return out;
}

Result<engine::protection::Protection> folder_protection(const engine::protection::ClassTable& classes,
                                                         const Copies& copies, const engine::FolderState& state,
                                                         const manifest3::HeldIndex& held, const record::Id16& me,
                                                         bool attached, std::optional<std::string> policy_state) {
  auto objects = engine::live_objects(state);
  std::ranges::sort(objects, [](const auto& a, const auto& b) { return a.first.str() < b.first.str(); });
  const auto local = attached ? local_refs(state, [](const auto& c) { return c.object; })
                              : std::unordered_set<std::string>{};
  std::vector<ObjectCover> covers;
  for (const auto& [object, size] : objects) {
    const ledger3::Hash32 hash = BRIMLO_TRY(storages3::copies::object_bin(object));
    ObjectCover o{size, copies.of(hash), false};
    const auto holders = held.holders(hash);
    if (!held.objects.empty() && !holders.empty() && std::ranges::any_of(holders, [&](const auto& d) { return d != me; }))
      o.on_devices = true;
    else
      o.on_devices = local.contains(object.str());
    covers.push_back(std::move(o));
  }
  return engine::protection::protection_of(classes, covers, std::move(policy_state));
}

engine::protection::BlockCounts folder_counts(const std::set<std::string>& carriers, const Copies& copies,
                                              const engine::FolderState& state, bool attached) {
  std::map<std::string, Id> chunks;  // a later reference's object wins
  for (const auto& [path, file] : state.files)
    if (!file.deleted)
      for (const auto& c : file.chunks) chunks[c.chunk.str()] = c.object;
  const auto local =
      attached ? local_refs(state, [](const auto& c) { return c.chunk; }) : std::unordered_set<std::string>{};
  std::vector<ChunkCover> covers;
  for (const auto& [chunk, object] : chunks) {
    ChunkCover c{local.contains(chunk), {}};
    if (auto hash = storages3::copies::object_bin(object); hash.ok()) c.copies = copies.of(*hash);
    covers.push_back(std::move(c));
  }
  return engine::protection::block_counts(carriers, covers);
}

uint64_t placeholders_of(const engine::FolderState& state, const std::filesystem::path& root, bool encrypted) {
  uint64_t n = 0;
  if (encrypted) {
    for (const auto& [path, file] : state.files)
      if (!file.deleted && !state.local_index.contains(path)) ++n;
    return n;
  }
  const names::LocalRules rules = names::LocalRules::detect(root);
  for (const auto& [path, file] : state.files) {
    if (file.deleted) continue;
    std::filesystem::path marker = state.local_names.disk(root, rules.windows, path);
    marker += ".brimlo-placeholder";
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(marker, ec))) ++n;
  }
  return n;
}

}  // namespace

Result<engine::StatusReport> engine::status(Engine& e) {
  const ledger::LedgerView v2 = BRIMLO_TRY(e.view());
  const std::vector<Engine::FolderPlace> list = e.folders();
  std::map<Id, engine::FolderState> states;
  for (const auto& [record, path] : list)
    states.emplace(record.folder_id, BRIMLO_TRY(e.load_state<engine::FolderState>(record.folder_id)));
  const ledger3::LedgerView v3 = BRIMLO_TRY(e.ledger3().view3());
  const int64_t now = static_cast<int64_t>(engine::now_secs());

  // A failing evaluation only leaves every folder without a policy state.
  std::map<std::string, std::string> policy_states;
  if (auto reports = engine::policy_check_at(e, now); reports.ok())
    for (const auto& r : *reports) policy_states[r.folder] = std::string(policy::state_name(r.state));

  const auto classes = engine::protection::class_table(e.config().storages);
  const record::Id16 me = e.ledger3().me3();
  const std::vector<Engine::StrongroomEntry> strongrooms = e.strongrooms();
  engine::StatusReport report;
  for (const auto& [record, path] : list) {
    const engine::FolderState& state = states.at(record.folder_id);
    const vault::FolderMount* mount = e.folder_mount(record.folder_id.str());
    engine::FolderStatus row;
    row.folder_id = record.folder_id.str();
    row.name = record.name;
    if (path) row.path = path->string();
    row.has_key = engine::holds_folder_key(record);
    int64_t last_change = 0;
    for (const auto& [p, file] : state.files) {
      if (file.deleted) continue;
      ++row.files;
      row.bytes += file.size;
      last_change = std::max(last_change, file.mtime);
    }
    if (last_change > 0) row.last_change_utc = last_change / 1'000'000'000;

    Copies copies{v3, nullptr};
    const auto fid = record::parse_id16(record.folder_id.str());
    if (fid && row.has_key) copies.table = BRIMLO_TRY(e.table3(*fid));
    std::optional<std::string> policy_state;
    if (auto it = policy_states.find(record.name); it != policy_states.end()) policy_state = it->second;
    if (fid) {
      const manifest3::HeldIndex held = engine::folder3::load_manifests(e.home(), *fid).held_index();
      row.protection = BRIMLO_TRY(
          folder_protection(classes, copies, state, held, me, path.has_value(), std::move(policy_state)));
    }
    row.counts = folder_counts(classes.carriers, copies, state, path.has_value());

    row.published_seq = state.published_seq;
    row.shared = record.shared;
    row.selective = mount && mount->selective;
    row.plain = !mount || !mount->encrypted;
    if (path) row.placeholders = placeholders_of(state, *path, mount && mount->encrypted);
    row.pinned = state.pinned.size();
    if (auto p = record.effective_policy()) row.policy = p->describe();
    if (record.strongroom) {
      row.strongroom = "locked";
      for (const Engine::StrongroomEntry& room : strongrooms)
        if (room.name == record.name && room.expiry_utc && *room.expiry_utc > now)
          row.strongroom = fmt::format("unlocked until {}", *room.expiry_utc);
    }
    if (mount) row.mode = std::string(vault::to_text(mount->mode));
    row.deletion_guard = mount ? mount->guard().describe() : vault::DeletionGuard::default_guard().describe();
    if (path)
      if (auto paused = e.pause_of(record, *path, state)) row.paused = paused->to_json();
    if (auto held = e.held_summary(state)) row.held_deletions = held->to_json();
    row.remote_not_applied = state.not_applied.size();
    row.local_changes = state.local_changes.size();
    if (mount && mount->min_free) row.min_free = mount->min_free->setting();
    row.min_free_text = e.folder_min_free(record.folder_id.str()).describe();
    report.folders.push_back(std::move(row));
  }

  // Devices: the cache's records, then the format-2 view's names, which win.
  const std::optional<engine::OrgFacts> org = e.org_facts();
  const engine::DeviceFacts facts = e.device_facts(org ? &*org : nullptr);
  const std::string own = e.local_vault().device_id.str();
  auto keep = [&](const std::string& id) { return facts.belongs(id) && (id == own || !org || !org->refusal(id)); };
  for (const auto& [id, rec] : e.device_cache().devices)
    if (keep(id.str())) report.devices[id.str()] = rec.name;
  for (const auto& [id, name] : v2.devices)
    if (keep(id.str())) report.devices[id.str()] = name;
  for (const auto& entry : e.device_cache().revoked) {
    const auto& id = entry.first;  // named, not bound: the lambdas below capture it
    if (std::ranges::any_of(e.device_cache().members, [&](const auto& m) { return m.first.str() == id; })) continue;
    std::string name;
    if (auto it = std::ranges::find_if(v2.devices, [&](const auto& d) { return d.first.str() == id; });
        it != v2.devices.end())
      name = it->second;
    else if (auto rec = std::ranges::find_if(e.device_cache().devices, [&](const auto& d) { return d.first.str() == id; });
             rec != e.device_cache().devices.end())
      name = rec->second.name;
    report.revoked[id] = name;
  }
  for (const auto& [id, rec] : e.device_cache().replicas) report.replicas[id.str()] = rec.name;
  for (const auto& [id, rec] : e.device_cache().members) report.members[id.str()] = rec.name;
  report.key_epoch = facts.key_epoch();
  report.member = e.local_vault().member;

  report.ledger_batches = v3.batches;
  report.lamport = e.clock().next;
  for (const record::Id16& d : v3.forked) report.forked_devices.push_back(hex::encode(d));
  if (!e.ledger3().ensure_ledger_writable().ok()) report.forked_devices.push_back(hex::encode(me));
  report.ledger_health = e.ledger3().ledger_health().to_json();

  report.vault_id = e.local_vault().vault_id.str();
  report.device_id = own;
  report.device_name = e.local_vault().device_name;
  report.storages = BRIMLO_TRY(StorageSpec::list_to_json(e.config().storages));
  for (const auto& h : e.storage_health()) report.storages_down.push_back(h.to_json());
  report.carrier_for = e.carrier_destination_names();
  report.credentials_to_rotate.assign(e.config().credential_rotation.begin(), e.config().credential_rotation.end());
  return report;
}

}  // namespace brimlo
