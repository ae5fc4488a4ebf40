// Committing the events engine operations appended: journaled first, split
// by scope, sealed into this device's batches and pushed.
#include <variant>

#include "core/engine/ledger3_ops.h"
#include "core/hex.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/log.h"
#include "core/record/kinds.h"
#include "core/util.h"

namespace brimlo::engine {

namespace {

using ledger3::Event;

std::optional<Id16> id_of(const Id& id) { return record::parse_id16(id.str()); }

// The format-2 events that carry over; chunk and manifest events, unknown
// kinds and ids that are not 16 bytes are dropped.
std::vector<Event> convert_legacy(const std::vector<ledger::Event>& legacy) {
  std::vector<Event> out;
  for (const ledger::Event& e : legacy) {
    if (auto* enrolled = std::get_if<ledger::DeviceEnrolled>(&e)) {
      out.push_back({ledger3::DeviceEnrolled{enrolled->name}});
    } else if (auto* added = std::get_if<ledger::FolderAdded>(&e)) {
      if (auto f = id_of(added->folder)) out.push_back({ledger3::FolderAdded{*f}});
    } else if (auto* retired = std::get_if<ledger::StorageRetired>(&e)) {
      out.push_back({ledger3::StorageRetired{retired->storage}});
    } else if (auto* snap = std::get_if<ledger::SnapshotTaken>(&e)) {
      if (auto b = id_of(snap->backup))
        out.push_back({ledger3::SnapshotTaken{*b, snap->seq, snap->taken_utc, snap->expires_utc, snap->files, snap->bytes}});
    } else if (auto* expired = std::get_if<ledger::SnapshotExpired>(&e)) {
      auto b = id_of(expired->backup);
      auto d = id_of(expired->device);
      if (b && d) out.push_back({ledger3::SnapshotExpired{*b, *d, expired->seq}});
    } else if (auto* stopped = std::get_if<ledger::BackupStopped>(&e)) {
      if (auto b = id_of(stopped->backup)) out.push_back({ledger3::BackupStopped{*b}});
    }
  }
  return out;
}

// The folder an event concerns, if it names one.
std::optional<Id16> candidate(const Event& e, const ledger3::LedgerView* view) {
  if (auto* stored = std::get_if<ledger3::PackStored>(&e.v)) {
    if (stored->folder != Id16{}) return stored->folder;
  } else if (auto* published = std::get_if<ledger3::RecordPublished>(&e.v)) {
    if (published->scope != Id16{} && published->kind >= 1 && published->kind <= 3) return published->scope;
  } else if (auto* verified = std::get_if<ledger3::PackVerified>(&e.v)) {
    if (view) return view->pack_folder(verified->pack);
  } else if (auto* dropped = std::get_if<ledger3::PackDropped>(&e.v)) {
    if (view) return view->pack_folder(dropped->pack);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<uint64_t>> LedgerOps::commit_now() {
  const bool was = cycle_;
  cycle_ = false;
  auto r = commit3();
  cycle_ = was;
  return r;
}

Result<std::optional<uint64_t>> LedgerOps::commit3() {
  const std::filesystem::path& home = host_.home();
  if (host_.removed()) {
    legacy_.clear();
    core_->pending.clear();
    clear_deferred(home);
    (void)write_pending3(home, {});
    BRIMLO_TRY(host_.ensure_active());
    return std::optional<uint64_t>();
  }
  if (cycle_) {
    BRIMLO_TRY(defer_events());
    return std::optional<uint64_t>();
  }
  std::vector<Event> taken = convert_legacy(legacy_);
  if (!taken.empty() || !core_->pending.empty()) BRIMLO_TRY(ensure_ledger_writable());
  std::vector<Event> pending = std::move(core_->pending);
  core_->pending.clear();
  taken.insert(taken.end(), pending.begin(), pending.end());
  if (Status s = write_pending3(home, taken); !s.ok()) {
    core_->pending = std::move(pending);
    return std::move(s).error();
  }
  legacy_.clear();
  clear_deferred(home);
  auto result = commit_taken(taken);
  if (!result.ok()) {
    std::vector<Event> added = std::move(core_->pending);
    core_->pending = std::move(taken);
    core_->pending.insert(core_->pending.end(), added.begin(), added.end());
    return result;
  }
  if (!core_->pending.empty()) {
    if (Status s = write_pending3(home, core_->pending); !s.ok())
      log::warn("brimlo::engine::ledger3_ops", "ledger events waiting for the next batch were not saved: {}",
                s.error().full());
  } else {
    (void)write_pending3(home, {});
  }
  return result;
}

Result<std::optional<uint64_t>> LedgerOps::commit_taken(std::vector<Event>& taken) {
  if (fenced_ && !taken.empty()) return Error("this device's ledger is forked; it must be re-enrolled as a new device");
  const bool member = host_.member_device();
  const std::vector<Id16> shared = shared_folders();
  std::optional<ledger3::LedgerView> view;
  if (member || !shared.empty()) {
    auto v = view3();
    if (v.ok()) view = std::move(v).value();
  }
  const Members3& m = core_->members;
  std::map<Id16, std::vector<Event>> scopes;
  for (const Event& e : taken) {
    Id16 scope{};
    if (auto f = candidate(e, view ? &*view : nullptr); f && m.is_shared(*f) && m.granted.get(*f)) scope = *f;
    scopes[scope].push_back(e);
  }

  std::vector<std::string> announced_now;
  if (view && !member) {
    const Id16 me = me3();
    const std::set<std::string> announced = announced3(host_.home());
    for (const Id16& folder : shared) {
      const std::string hex = record::hex16(folder);
      if (announced.contains(hex)) continue;
      std::vector<Event>& list = scopes[folder];
      for (const auto& [pack, rec] : view->packs) {
        if (view->pack_folder(pack) != folder || view->pack_writer(pack) != me) continue;
        for (const ledger3::PackCopy& copy : view->copies(pack)) {
          if (std::find(copy.stored_by.begin(), copy.stored_by.end(), me) == copy.stored_by.end()) continue;
          list.push_back({ledger3::PackStored{copy.storage, pack, rec.size_class, folder, rec.map_seq}});
        }
      }
      for (uint8_t kind = 1; kind <= 3; ++kind) {
        auto it = view->streams.find(ledger3::StreamKey{kind, folder, me});
        if (it == view->streams.end()) continue;
        for (const auto& [seq, a] : it->second.announced)
          list.push_back({ledger3::RecordPublished{{kind, folder, seq, a.base, a.parts, a.body_hash, a.size}}});
      }
      announced_now.push_back(hex);
    }
  }
  std::erase_if(scopes, [](const auto& entry) { return entry.second.empty(); });
  if (scopes.empty()) return std::optional<uint64_t>();
  // Only announcements to seal: nothing waited, so the gate was not asked yet.
  // It is asked now, since nothing is signed past it.
  if (taken.empty()) BRIMLO_TRY(ensure_ledger_writable());

  size_t events = 0;
  const uint64_t last = BRIMLO_TRY(seal_scopes(scopes, events));
  log::debug("brimlo::engine::ledger3_ops", {log::kv("events", events), log::kv("seq", last)}, "ledger batch sealed");

  if (!announced_now.empty()) {
    std::set<std::string> announced = announced3(host_.home());
    announced.insert(announced_now.begin(), announced_now.end());
    BRIMLO_TRY(util::write_json(host_.home() / "state" / "shared3.json", announced));
  }

  if (Status pushed = push_own_batches3(); !pushed.ok()) {
    if (fenced_) return std::move(pushed).error();
    log::warn("brimlo::engine::ledger3_ops", "ledger batch kept on this device, not pushed yet: {}",
              pushed.error().full());
  }
  return std::optional<uint64_t>(last);
}

Result<uint64_t> LedgerOps::seal_scopes(std::map<Id16, std::vector<Event>>& scopes, size_t& events) {
  const Id16 me = me3();
  const std::vector<std::pair<Id16, uint64_t>> seen = core_->store.vault_seen(me);
  uint64_t last = 0;
  for (auto& [scope_id, list] : scopes) {
    const Id16& scope = scope_id;  // a lambda may not capture a structured binding
    auto key_of = [&]() -> Result<LedgerKey> {
      if (scope != Id16{}) return share_ledger_key(core_->members.granted, scope);
      if (host_.member_device()) return Error("a member device writes only for its shared folder");
      return ledger_key3();
    };
    const LedgerKey key = BRIMLO_TRY(key_of());
    std::vector<ledger3::RawEvent> raw;
    raw.reserve(list.size());
    for (const Event& e : list) raw.push_back(e.to_raw());
    events += raw.size();
    for (std::vector<ledger3::RawEvent>& group : ledger3::split_events(std::move(raw))) {
      const uint64_t clock = BRIMLO_TRY(host_.next_clock());
      const record::SignedRecord rec = BRIMLO_TRY(
          core_->store.append_own(me, std::move(group), seen, clock, key.key, key.key_id, scope, host_.signing_key()));
      last = rec.seq;
    }
  }
  return last;
}

}  // namespace brimlo::engine
