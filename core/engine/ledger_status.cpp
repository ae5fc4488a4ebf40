#include "core/engine/ledger_status.h"

#include <algorithm>
#include <set>

#include "core/crypto.h"
#include "core/engine/ledger3_ops.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/view.h"
#include "core/log.h"
#include "core/storage.h"
#include "core/json_write.h"

namespace brimlo::engine {

namespace {

json::Value optional_number(const std::optional<uint64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// The seq of a ledger object name under the prefix, when the rest parses.
std::optional<ledger3::LedgerObject> object_under(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return std::nullopt;
  return ledger3::LedgerObject::parse(key.substr(prefix.size()));
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Adds a storage's listing of ledger objects to one device's holding; only
// part 0 of a checkpoint counts, and names of any other shape are ignored.
void count_listing(LedgerHolding& held, const std::vector<std::string>& names, std::string_view prefix) {
  for (const std::string& name : names) {
    std::string_view rest(name);
    if (!rest.starts_with(prefix) || !rest.ends_with(".rec")) continue;
    rest.remove_prefix(prefix.size());
    rest.remove_suffix(4);
    const bool checkpoint = rest.starts_with("checkpoint-");
    if (checkpoint) rest.remove_prefix(11);
    if (rest.size() != 21 || rest[16] != '-' || !all_digits(rest.substr(0, 16))) continue;
    if (rest.substr(17) != "0000") continue;
    const uint64_t seq = std::stoull(std::string(rest.substr(0, 16)));
    if (checkpoint) {
      held.checkpoints.push_back(seq);
      continue;
    }
    ++held.batches;
    held.first = held.first ? std::min(*held.first, seq) : seq;
    held.last = held.last ? std::max(*held.last, seq) : seq;
  }
}

LedgerHolding local_holding(const ledger3::LedgerStore& store, const Id16& device, const ledger::Head& head) {
  LedgerHolding held;
  held.place = "this device";
  for (uint64_t s = head.dropped + 1; s <= head.seq; ++s) {
    auto rec = ledger3::LedgerStore::read_record(store.batch_path(device, s));
    if (!rec.ok() || !*rec) continue;
    ++held.batches;
    if (!held.first) held.first = s;
    held.last = s;
  }
  if (head.base) held.checkpoints.push_back(head.base->seq);
  return held;
}

struct Listing {
  std::string name;
  bool cold = false;
  Result<std::vector<std::string>> names;
};

}  // namespace

Result<std::vector<LedgerStorage>> LedgerHost::described_storages(bool) {
  std::vector<LedgerStorage> out;
  for (std::shared_ptr<Storage>& s : BRIMLO_TRY(metadata_storages())) {
    std::string name = s->name();
    out.push_back({std::move(name), std::move(s), false, false});
  }
  return out;
}

json::Value LedgerHolding::to_json() const {
  json::Value v = json::Value::object();
  v["place"] = place;
  v["cold"] = cold;
  v["batches"] = batches;
  v["first"] = optional_number(first);
  v["last"] = optional_number(last);
  v["checkpoints"] = checkpoints;
  if (error) v["error"] = *error;
  return v;
}

json::Value LedgerDeviceStatus::to_json() const {
  json::Value v = json::Value::object();
  v["device"] = device;
  v["name"] = name;
  v["this_device"] = this_device;
  v["revoked"] = revoked;
  v["head"] = head;
  v["checkpoint"] = optional_number(checkpoint);
  v["dropped"] = dropped;
  v["forked"] = forked;
  v["held"] = json::array_of(held);
  return v;
}

json::Value LedgerStatus::to_json() const {
  json::Value v = json::Value::object();
  v["health"] = health.to_json();
  v["devices"] = json::array_of(devices);
  return v;
}

std::string LedgerStatus::describe() const {
  std::string out = health.describe() + "\n";
  for (const LedgerDeviceStatus& d : devices) {
    out += fmt::format("{} {}{}{}{}: head {}, dropped {}", d.device, d.name, d.this_device ? " (this device)" : "",
                       d.revoked ? " (removed)" : "", d.forked ? " (forked)" : "", d.head, d.dropped);
    if (d.checkpoint) out += fmt::format(", checkpoint {}", *d.checkpoint);
    out += "\n";
    for (const LedgerHolding& h : d.held) {
      out += fmt::format("  {}{}: ", h.place, h.cold ? " (cold)" : "");
      if (h.error) {
        out += *h.error + "\n";
        continue;
      }
      out += fmt::format("{} batches", h.batches);
      if (h.first && h.last) out += fmt::format(" ({} to {})", *h.first, *h.last);
      if (!h.checkpoints.empty()) out += fmt::format(", checkpoints {}", fmt::join(h.checkpoints, ", "));
      out += "\n";
    }
  }
  return out;
}

bool signed_as_own(const record::SignedRecord& rec, const record::Id16& me, uint64_t seq,
                   const crypto::VerifyingKey& key) {
  return rec.device == me && rec.seq == seq && !rec.body.empty() && crypto::blake3(rec.body) == rec.hash &&
         rec.verify_signature(key).ok();
}

std::string own_prefix(const LedgerOps& ops) { return "ledger/" + record::hex16(ops.me3()) + "/"; }

Result<bool> own_object_genuine(LedgerOps& ops, const std::string& storage_name, Storage& storage,
                                const std::string& key) {
  return BRIMLO_TRY(judge_own_object(ops, storage_name, storage, key)) == OwnObject::Genuine;
}

Result<OwnObject> judge_own_object(LedgerOps& ops, const std::string& storage_name, Storage& storage,
                                   const std::string& key) {
  auto object = object_under(key, own_prefix(ops));
  if (!object) return OwnObject::Junk;
  std::map<std::string, std::set<std::string>>& junk = ops.alarm().watch.junk;
  if (auto it = junk.find(storage_name); it != junk.end() && it->second.contains(key)) return OwnObject::Junk;
  auto bytes = BRIMLO_TRY(storage.get_bounded(key, kLedgerObjectLimit));
  if (!bytes) return OwnObject::Absent;
  auto rec = record::SignedRecord::decode(*bytes);
  const crypto::VerifyingKey own_key = ops.host().signing_key().verifying_key();
  if (rec.ok() && signed_as_own(rec.value(), ops.me3(), object->seq, own_key)) return OwnObject::Genuine;
  log::warn("brimlo::engine::ledger_status", {log::kv("storage", storage_name), log::kv("key", key)},
            "junk under this device's ledger name");
  junk[storage_name].insert(key);
  return OwnObject::Junk;
}

Result<LedgerHealth> ledger_check_storages(LedgerOps& ops) {
  const uint64_t head = ops.own_head3();
  const std::string prefix = own_prefix(ops);
  const std::string start = head > 0 ? ledger3::checkpoint::batch_key(ops.me3(), head) : std::string();
  auto storages = BRIMLO_TRY(ops.host().described_storages(false));

  std::optional<uint64_t> best;
  bool listed = false;
  for (LedgerStorage& s : storages) {
    if (s.carrier) continue;
    auto names = s.storage->list_after(prefix, start);
    if (!names.ok()) continue;
    listed = true;
    for (const std::string& name : *names) {
      auto object = object_under(name, prefix);
      if (!object || object->seq <= head || (best && object->seq <= *best)) continue;
      if (BRIMLO_TRY(own_object_genuine(ops, s.name, *s.storage, name))) best = object->seq;
    }
    break;
  }
  Alarm& alarm = ops.alarm();
  Watch::save(alarm.watch, ops.host().home());
  alarm.storage_ahead = listed ? best : std::nullopt;
  if (alarm.storage_ahead && alarm.problems.empty()) ops.set_fenced(true);
  return ops.ledger_health();
}

Result<LedgerStatus> ledger_status(LedgerOps& ops, bool check) {
  LedgerStatus status;
  status.health = ops.ledger_health();
  std::vector<Listing> listings;
  if (check) {
    if (auto checked = ledger_check_storages(ops); checked.ok()) status.health = std::move(checked).value();
    if (status.health.state == "no_ledger" || status.health.state == "ok") {
      (void)ops.ledger_lost_everywhere(true);
      status.health = ops.ledger_health();
    }
    for (LedgerStorage& s : BRIMLO_TRY(ops.host().described_storages(true))) {
      if (s.carrier) continue;
      listings.push_back({s.name, s.cold, s.storage->list("ledger/")});
    }
  }
  auto viewed = ops.view3();
  const ledger3::LedgerView view = viewed.ok() ? std::move(viewed).value() : ledger3::LedgerView{};

  const Id16 me = ops.me3();
  const ledger3::LedgerStore& store = ops.core().store;
  const Members3& members = ops.core().members;
  const std::vector<Id16> local = store.devices();
  std::set<Id16> devices(local.begin(), local.end());
  for (const auto& [device, entry] : members.devices.devices) devices.insert(device);
  devices.insert(me);

  for (const Id16& d : devices) {
    const std::string hex = record::hex16(d);
    const ledger::Head head = store.head(d);
    LedgerDeviceStatus row;
    row.device = hex;
    auto named = view.device_names.find(d);
    row.name = named != view.device_names.end() ? named->second : ops.host().device_name(hex);
    row.this_device = d == me;
    row.revoked = members.revoked.contains(d);
    row.head = head.seq;
    if (head.base) row.checkpoint = head.base->seq;
    row.dropped = head.dropped;
    row.forked = head.forked || (row.this_device && ops.fenced());
    row.held.push_back(local_holding(store, d, head));
    const std::string prefix = "ledger/" + hex + "/";
    for (const Listing& l : listings) {
      LedgerHolding held;
      held.place = l.name;
      held.cold = l.cold;
      if (l.names.ok())
        count_listing(held, *l.names, prefix);
      else
        held.error = l.names.error().full();
      row.held.push_back(std::move(held));
    }
    status.devices.push_back(std::move(row));
  }
  return status;
}

}  // namespace brimlo::engine
