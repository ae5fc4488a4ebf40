// The heads catch-up from peers and the rollback judgement.
#include "core/engine/ledger_heads.h"

#include <algorithm>

#include "core/hex.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/view.h"
#include "core/log.h"
#include "core/storage.h"
#include "core/util.h"

namespace brimlo::engine {

namespace {

constexpr std::string_view kTarget = "brimlo::engine::ledger_heads";
constexpr uint64_t kFetchPerHead = 64;
constexpr int64_t kNotifyEvery = 86'400;

// The vault's other devices with a known key.
std::map<Id16, crypto::VerifyingKey> other_device_keys(const LedgerOps& ops) {
  std::map<Id16, crypto::VerifyingKey> out;
  const Id16 me = ops.me3();
  for (const auto& [id, entry] : ops.core().members.devices.devices) {
    if (id == me) continue;
    auto key = crypto::VerifyingKey::from_bytes(entry.first.signing_key);
    if (key.ok()) out.emplace(id, std::move(key).value());
  }
  return out;
}

std::string device_name(const LedgerOps& ops, const Id16& device) {
  auto it = ops.core().members.devices.devices.find(device);
  if (it != ops.core().members.devices.devices.end() && !it->second.first.name.empty()) return it->second.first.name;
  return hex::encode(device);
}

// The batches one catch-up fetched, and how far each stream already reaches.
struct Fetched {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> batches;
  std::map<Id16, uint64_t> heads;
  std::map<Id16, uint64_t> reached;

  uint64_t head(const Id16& device) const {
    uint64_t h = heads.contains(device) ? heads.at(device) : 0;
    if (auto it = reached.find(device); it != reached.end()) h = std::max(h, it->second);
    return h;
  }
};

// Fetches from the peer the batches between what is held and the proved head,
// at most a bounded number per call; a batch that fails its checks ends the stream.
void fetch_proved(LedgerPeers& peers, const Id16& peer, const HeadRef& head, const crypto::VerifyingKey& key,
                  Fetched& sink, CatchUpCounts& counts) {
  const uint64_t from = sink.head(head.device);
  if (from >= head.seq) return;
  const uint64_t last = std::min(head.seq, from + kFetchPerHead);
  for (uint64_t s = from + 1; s <= last; ++s) {
    auto bytes = peers.batch(peer, head.device, s);
    if (!bytes) return;
    auto rec = record::SignedRecord::decode(*bytes);
    const bool fits = rec.ok() && rec->device == head.device && rec->seq == s && rec->kind == ledger3::kBatchKind &&
                      !rec->body.empty() && crypto::blake3(rec->body) == rec->hash &&
                      rec->verify_signature(key).ok() && (s != head.seq || rec->hash == head.hash);
    if (!fits) {
      ++counts.refused;
      return;
    }
    sink.batches.emplace_back(ledger3::checkpoint::batch_key(head.device, s), std::move(*bytes));
    sink.reached[head.device] = s;
    ++counts.fetched;
  }
}

}  // namespace

Result<CatchUpCounts> p2p_catch_up(LedgerOps& ops, PullHost& pull, LedgerPeers& peers) {
  CatchUpCounts counts;
  if (ops.host().member_device() || ops.host().removed()) return counts;
  const int64_t now = static_cast<int64_t>(pull.now());
  (void)BRIMLO_TRY(bin(ops.host().vault_hex()));
  const std::map<Id16, crypto::VerifyingKey> keys = other_device_keys(ops);
  HeadsWatch watch = HeadsWatch::load(ops.host().home());

  std::vector<PeerBody> directory = peers.directory();
  std::sort(directory.begin(), directory.end(), [](const PeerBody& a, const PeerBody& b) { return a.device < b.device; });
  std::vector<std::pair<Id16, HeadRef>> own_heads;
  for (const PeerBody& body : directory) {
    if (!keys.contains(body.device)) continue;
    for (const HeadRef& head : body.heads) {
      if (head.device != body.device) continue;
      watch.note(head, hex::encode(body.device), "peer record", now);
      own_heads.emplace_back(body.device, head);
      break;
    }
  }

  ledger3::LedgerStore& store = ops.core().store;
  Fetched fetched;
  for (const auto& [device, key] : keys) fetched.heads[device] = store.head(device).seq;

  if (peers.online()) {
    std::vector<HeadRef> mine;
    for (const Id16& device : store.devices()) {
      const ledger::Head head = store.head(device);
      HeadRef ref{device, head.seq, {}};
      if (head.hash) {
        auto bytes = hex::decode(*head.hash);
        if (bytes.ok() && bytes->size() == ref.hash.size()) std::copy(bytes->begin(), bytes->end(), ref.hash.begin());
      }
      mine.push_back(ref);
    }
    for (const auto& [peer, heads] : peers.ask_heads(mine)) {
      for (const HeadRef& head : heads) {
        auto key = keys.find(head.device);
        if (key == keys.end()) continue;  // a proof nobody here can check
        watch.note(head, hex::encode(peer), "envelope", now);
        ++counts.proved;
        fetch_proved(peers, peer, head, key->second, fetched, counts);
      }
    }
    for (const auto& [peer, head] : own_heads) fetch_proved(peers, peer, head, keys.at(head.device), fetched, counts);
  }

  const uint64_t clock_limit = batch_clock_limit(pull.lamport());
  for (const auto& [name, bytes] : fetched.batches) {
    auto rec = record::SignedRecord::decode(bytes);
    if (!rec.ok()) continue;
    auto key = keys.find(rec->device);
    if (key == keys.end()) continue;
    std::optional<crypto::SecretKey> ledger_key = ops.key_for3(rec->key_id);
    const ledger3::OneSigner trust(key->second, rec->device);
    auto outcome = store.ingest_inner(name, rec.value(), trust, ledger_key ? &*ledger_key : nullptr, clock_limit, false);
    if (!outcome.ok()) {
      log::warn(kTarget, "ledger batch from a peer skipped: {}", outcome.error().full());
      ++counts.refused;
    }
  }

  const std::string me = hex::encode(ops.me3());
  std::erase_if(watch.proved, [&](const auto& entry) {
    auto id = record::parse_id16(entry.first);
    return !id || entry.first == me || !keys.contains(*id);
  });
  watch.save(ops.host().home());

  if (counts.fetched > 0) {
    const ledger3::LedgerView view = BRIMLO_TRY(ops.view3());
    BRIMLO_TRY(observe_view_clock(pull, view.max_clock));
  }
  return counts;
}

Result<std::vector<RollbackWarning>> p2p_judge_rollback(LedgerOps& ops, PullHost& pull, LedgerPeers& peers,
                                                        uint64_t since, const std::vector<StorageView>& views) {
  if (ops.host().member_device() || ops.host().removed()) return std::vector<RollbackWarning>{};
  const std::map<Id16, crypto::VerifyingKey> keys = other_device_keys(ops);
  std::vector<PushedClaim> claims;
  for (const PeerBody& body : peers.directory()) {
    if (!keys.contains(body.device)) continue;
    for (const auto& [storage, seq] : body.pushed) claims.push_back({storage, body.device, seq});
  }
  HeadsWatch watch = HeadsWatch::load(ops.host().home());
  std::map<std::string, Proved> proved = watch.proved;

  const Id16 me = ops.me3();
  uint64_t highest = 0;
  auto storages = BRIMLO_TRY(ops.host().metadata_storages());
  for (const std::shared_ptr<Storage>& storage : storages) {
    const auto& marks = ops.core().store.pushed().storages;
    auto mark = marks.find(storage->name());
    const uint64_t watermark = mark == marks.end() ? 0 : mark->second;
    auto identity = pull.storage_identity(*storage);
    if (!identity.ok()) continue;
    auto id = record::parse_id16(*identity);
    if (!id) continue;
    if (watermark > 0) claims.push_back({*id, me, watermark});
    highest = std::max(highest, watermark);
  }
  // This device's own pushes count as proved on every storage.
  if (highest > 0) proved[hex::encode(me)] = Proved{highest, "", hex::encode(me), "this device", 0};

  auto warnings = judge_after_pull(
      watch, since, views, claims, proved, [&](const Id16& d) { return device_name(ops, d); },
      static_cast<int64_t>(pull.now()));
  watch.save(ops.host().home());
  for (const RollbackWarning& w : warnings) log::warn(kTarget, "{}", w.message);
  return warnings;
}

std::vector<RollbackWarning> judge_after_pull(HeadsWatch& watch, uint64_t since, const std::vector<StorageView>& views,
                                              const std::vector<PushedClaim>& claims,
                                              const std::map<std::string, Proved>& proved, const NameLookup& name,
                                              int64_t now) {
  std::vector<RollbackWarning> out;
  std::set<std::string> seen;
  for (const PushedClaim& claim : claims) {
    auto view = std::find_if(views.begin(), views.end(), [&](const StorageView& v) { return v.id == claim.storage; });
    if (view == views.end()) continue;
    const std::string key = hex::encode(claim.storage) + ":" + hex::encode(claim.device);
    seen.insert(key);
    if (!view->complete) continue;
    auto proof = proved.find(hex::encode(claim.device));
    const bool counts = proof != proved.end() && since > 0 && proof->second.utc < static_cast<int64_t>(since);
    auto held = view->held.find(claim.device);
    const uint64_t shown = held == view->held.end() ? 0 : held->second;
    const uint64_t expected = counts ? std::min(claim.seq, proof->second.seq) : 0;
    if (!counts || shown >= expected) {
      watch.suspects.erase(key);
      continue;
    }
    std::string prover;
    if (proof->second.source == "peer record") {
      prover = fmt::format("the peer record of {}", name(claim.device));
    } else {
      auto prover_id = record::parse_id16(proof->second.peer);
      prover = fmt::format("device {}", prover_id ? name(*prover_id) : proof->second.peer);
    }
    Suspect& suspect = watch.suspects[key];
    suspect.pulls += 1;
    suspect.shown = shown;
    suspect.proved = expected;
    suspect.source = prover;
    if (suspect.pulls < 2) continue;
    RollbackWarning w;
    w.prover = prover;
    w.message = fmt::format("storage {} may be withholding or rolled back: it shows ledger batches of {} up to {}, but {} "
                            "proved {}",
                            view->storage, name(claim.device), shown, prover, expected);
    w.storage = claim.storage;
    w.device = claim.device;
    w.shown = shown;
    w.proved = expected;
    if (suspect.notified_utc == 0 || now - suspect.notified_utc >= kNotifyEvery) {
      w.notify = true;
      suspect.notified_utc = now;
    }
    out.push_back(std::move(w));
  }
  std::erase_if(watch.suspects, [&](const auto& entry) { return !seen.contains(entry.first); });
  return out;
}

// ---- the watch file

bool HeadsWatch::note(const HeadRef& head, const std::string& prover, const std::string& source, int64_t now) {
  const std::string key = hex::encode(head.device);
  auto it = proved.find(key);
  if (it != proved.end() && it->second.seq >= head.seq) return false;
  proved[key] = Proved{head.seq, hex::encode(head.hash), prover, source, now};
  return true;
}

std::optional<uint64_t> HeadsWatch::get(const Id16& device) const {
  auto it = proved.find(hex::encode(device));
  if (it == proved.end()) return std::nullopt;
  return it->second.seq;
}

json::Value HeadsWatch::to_json() const {
  json::Value p = json::Value::object();
  for (const auto& [device, entry] : proved)
    p[device] = {{"seq", entry.seq}, {"hash", entry.hash}, {"peer", entry.peer}, {"source", entry.source},
                 {"utc", entry.utc}};
  json::Value s = json::Value::object();
  for (const auto& [key, entry] : suspects)
    s[key] = {{"pulls", entry.pulls},
              {"shown", entry.shown},
              {"proved", entry.proved},
              {"source", entry.source},
              {"notified_utc", entry.notified_utc}};
  json::Value out = json::Value::object();
  out["proved"] = std::move(p);
  out["rollback"] = {{"suspects", std::move(s)}};
  return out;
}

Result<HeadsWatch> HeadsWatch::from_json(const json::Value& v) {
  HeadsWatch w;
  try {
    for (const auto& [device, e] : v.at("proved").items())
      w.proved[device] = Proved{e.at("seq").get<uint64_t>(), e.at("hash").get<std::string>(),
                                e.at("peer").get<std::string>(), e.at("source").get<std::string>(),
                                e.at("utc").get<int64_t>()};
    for (const auto& [key, e] : v.at("rollback").at("suspects").items())
      w.suspects[key] = Suspect{e.at("pulls").get<uint32_t>(), e.at("shown").get<uint64_t>(),
                                e.at("proved").get<uint64_t>(), e.at("source").get<std::string>(),
                                e.at("notified_utc").get<int64_t>()};
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return w;
}

HeadsWatch HeadsWatch::load(const std::filesystem::path& home) {
  auto doc = util::read_json<json::Value>(home / "ledger" / "proofs.json");
  if (!doc.ok()) return {};
  auto watch = from_json(*doc);
  return watch.ok() ? std::move(watch).value() : HeadsWatch{};
}

void HeadsWatch::save(const std::filesystem::path& home) const {
  std::error_code ec;
  if (!std::filesystem::is_directory(home / "ledger", ec)) return;
  (void)util::write_atomic(home / "ledger" / "proofs.json", json::pretty(to_json()));
}

}  // namespace brimlo::engine
