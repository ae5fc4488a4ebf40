// The storage passes of a ledger pull: every known signer's newest batches
// and checkpoints, read from each metadata storage in turn and handed to the
// local store, which decides what fits.
#include "core/engine/ledger_pull.h"

#include <algorithm>

#include "core/hex.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/log.h"
#include "core/storage.h"
#include "core/storage_wrappers.h"

namespace brimlo::engine {

namespace {

constexpr std::string_view kTarget = "brimlo::engine::ledger3_ops";
constexpr uint64_t kMaxObject = 34'603'008;
constexpr uint16_t kMaxCheckpointParts = 1024;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

uint64_t batch_clock_limit(uint64_t lamport) { return saturating_add(lamport, uint64_t{1} << 40); }

std::map<Id16, crypto::VerifyingKey> signer_table(const Core3& core) {
  std::map<Id16, crypto::VerifyingKey> out;
  for (const auto& [id, entry] : core.members.devices.devices) {
    auto key = crypto::VerifyingKey::from_bytes(entry.first.signing_key);
    if (key.ok()) out.emplace(id, std::move(key).value());
  }
  for (const auto& [where, member] : core.members.members.members()) {
    auto key = crypto::VerifyingKey::from_bytes(member.signing_key);
    if (key.ok()) out.emplace(member.device, std::move(key).value());
  }
  for (const auto& [id, replica] : core.replicas) out.emplace(id, replica.second);
  return out;
}

namespace {

std::optional<uint64_t> cutoff_of(const Core3& core, const Id16& device) {
  auto it = core.members.cutoffs.find(device);
  if (it == core.members.cutoffs.end()) return std::nullopt;
  return it->second;
}

// The signed batch bytes, when they hold a body, its hash and the signer's signature.
bool genuine(const record::SignedRecord& rec, const crypto::VerifyingKey& key) {
  return !rec.body.empty() && crypto::blake3(rec.body) == rec.hash && rec.verify_signature(key).ok();
}

class StoragePass {
 public:
  StoragePass(LedgerOps& ops, Storage& storage, const std::map<Id16, crypto::VerifyingKey>& signers,
              uint64_t clock_limit, PullPasses& tally)
      : ops_(ops), core_(ops.core()), storage_(storage), signers_(signers), clock_limit_(clock_limit),
        tally_(tally), me_(ops.me3()) {}

  std::map<Id16, uint64_t> held;

  Status run() {
    for (const auto& [device, key] : signers_) BRIMLO_TRY(device_pass(device, key));
    return {};
  }

 private:
  Status device_pass(const Id16& d, const crypto::VerifyingKey& key) {
    ledger::Head head = core_.store.head(d);
    const std::optional<uint64_t> cut = cutoff_of(core_, d);
    if (cut && head.seq + 1 > *cut) return {};

    const std::string prefix = fmt::format("ledger/{}/", hex::encode(d));
    std::string start;
    if (head.seq >= 2 && !head.forked) start = ledger3::checkpoint::batch_key(d, head.seq - 1);
    const std::vector<std::string> listed = BRIMLO_TRY(storage_.list_after(prefix, start));

    uint64_t highest = highest_seq(listed, prefix);
    if (highest < head.seq && !start.empty()) highest = highest_seq(BRIMLO_TRY(storage_.list(prefix)), prefix);
    held[d] = highest;
    if (listed.empty()) return {};

    if (d != me_) BRIMLO_TRY(checkpoint(d, key, listed, prefix, cut));
    for (const std::string& name : listed) BRIMLO_TRY(batch(d, key, name, prefix, cut));
    return {};
  }

  static std::optional<ledger3::LedgerObject> object(const std::string& name, const std::string& prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    return ledger3::LedgerObject::parse(std::string_view(name).substr(prefix.size()));
  }

  static uint64_t highest_seq(const std::vector<std::string>& names, const std::string& prefix) {
    uint64_t top = 0;
    for (const std::string& name : names)
      if (auto o = object(name, prefix)) top = std::max(top, o->seq);
    return top;
  }

  Status checkpoint(const Id16& d, const crypto::VerifyingKey& key, const std::vector<std::string>& listed,
                    const std::string& prefix, std::optional<uint64_t> cut) {
    std::optional<uint64_t> k;
    for (const std::string& name : listed) {
      auto o = object(name, prefix);
      if (!o || o->type != ledger3::LedgerObject::Type::CheckpointPart || o->part != 0) continue;
      if (cut && o->seq > *cut) continue;
      k = std::max(k.value_or(0), o->seq);
    }
    if (!k) return {};
    ledger::Head head = core_.store.head(d);
    if (head.base && head.base->seq >= *k) return {};

    std::vector<record::NamedPart> parts;
    const std::string first_key = ledger3::checkpoint::checkpoint_key(d, *k, 0);
    auto first = BRIMLO_TRY(storage_.get_bounded(first_key, kMaxObject));
    if (!first) return {};
    auto decoded = record::SignedRecord::decode(*first);
    if (!decoded.ok()) return {};
    const std::string key_id = decoded->key_id;
    const uint16_t n = std::min<uint16_t>(decoded->parts, kMaxCheckpointParts);
    parts.emplace_back(first_key, std::move(*first));
    for (uint16_t p = 1; p < n; ++p) {
      const std::string part_key = ledger3::checkpoint::checkpoint_key(d, *k, p);
      auto bytes = BRIMLO_TRY(storage_.get_bounded(part_key, kMaxObject));
      if (!bytes) return {};
      parts.emplace_back(part_key, std::move(*bytes));
    }

    auto scope = ops_.scope3(d, key_id);
    if (!scope || scope->kind != ledger3::EventScope::Kind::Vault) return {};
    std::optional<crypto::SecretKey> ledger_key = ops_.key_for3(key_id);
    if (!ledger_key) return {};
    const Id16 vault = BRIMLO_TRY(bin(ops_.host().vault_hex()));
    const ledger3::OneSigner trust(key, d);
    auto accepted = ledger3::Checkpoint::accept(parts, vault, trust, *ledger_key);
    if (!accepted.ok()) {
      log::warn(kTarget, {log::kv("storage", storage_.name()), log::kv("seq", *k)}, "ledger checkpoint refused");
      return {};
    }

    const uint64_t t = head.base ? std::max(head.seq, head.base->seq) : head.seq;
    std::optional<record::SignedRecord> vouching;
    if (*k > saturating_add(t, ledger3::kMaxAhead)) {
      auto bytes = BRIMLO_TRY(storage_.get_bounded(ledger3::checkpoint::batch_key(d, *k), kMaxObject));
      if (bytes) {
        auto rec = record::SignedRecord::decode(*bytes);
        if (rec.ok() && genuine(rec.value(), key)) vouching = std::move(rec).value();
      }
    }
    (void)BRIMLO_TRY(
        core_.store.ingest_checkpoint(accepted->parts, accepted->checkpoint, vouching ? &*vouching : nullptr));
    return {};
  }

  Status batch(const Id16& d, const crypto::VerifyingKey& key, const std::string& name, const std::string& prefix,
               std::optional<uint64_t> cut) {
    auto o = object(name, prefix);
    if (!o || o->type != ledger3::LedgerObject::Type::Batch) return {};
    const uint64_t s = o->seq;
    ledger::Head head = core_.store.head(d);
    if (cut && s > *cut) return {};
    if (BRIMLO_TRY(ledger3::LedgerStore::read_record(core_.store.batch_path(d, s)))) return {};
    if (head.base && s <= head.base->seq && !head.forked) return {};

    auto bytes = BRIMLO_TRY(storage_.get_bounded(name, kMaxObject));
    if (!bytes) return {};
    auto rec = record::SignedRecord::decode(*bytes);
    if (!rec.ok()) {
      log::warn(kTarget, {log::kv("storage", storage_.name())}, "ledger: {} is not a record", name);
      if (d != me_) ++tally_.malformed;
      return {};
    }
    if (d == me_ && s > head.seq) {
      // A batch of ours that we never wrote here: an old copy of this device
      // has run on; signing more would fork the ledger further.
      if (genuine(rec.value(), key)) {
        tally_.forked.insert(me_);
        ops_.set_fenced(true);
      }
      return {};
    }
    std::optional<crypto::SecretKey> ledger_key = ops_.key_for3(rec->key_id);
    const ledger3::OneSigner trust(key, d);
    auto outcome = core_.store.ingest_inner(name, rec.value(), trust, ledger_key ? &*ledger_key : nullptr,
                                            clock_limit_, false);
    if (!outcome.ok()) {
      log::warn(kTarget,
                {log::kv("storage", storage_.name()), log::kv("seq", s), log::kv("error", outcome.error().full())},
                "ledger batch skipped");
      ++tally_.malformed;
    } else if (*outcome == ledger3::IngestOutcome::Contradicts) {
      tally_.forked.insert(d);
    } else if (*outcome == ledger3::IngestOutcome::TooFar) {
      ++tally_.refused;
      log::warn(kTarget, {log::kv("storage", storage_.name()), log::kv("seq", s)}, "ledger batch refused");
    }
    return {};
  }

  LedgerOps& ops_;
  Core3& core_;
  Storage& storage_;
  const std::map<Id16, crypto::VerifyingKey>& signers_;
  uint64_t clock_limit_;
  PullPasses& tally_;
  Id16 me_;
};

}  // namespace

Result<std::vector<Id16>> pull_ledger3(LedgerOps& ops, PullHost& pull) {
  bool members_unread = false;
  if (Status refreshed = pull.refresh_members(); !refreshed.ok()) {
    if (!storage::is_network_error(refreshed.error())) return std::move(refreshed).error();
    log::warn(kTarget, "membership not read, no storage answered: {}", refreshed.error().full());
    members_unread = true;
  }
  pull.refresh_settings();
  const uint64_t started = pull.now();
  if (Status caught = pull.catch_up(); !caught.ok())
    log::debug(kTarget, "head exchange with peers failed: {}", caught.error().full());

  const std::map<Id16, crypto::VerifyingKey> signers = signer_table(ops.core());
  PullPasses passes;
  const std::vector<std::string> expected = pull.expected_storages();
  passes.unread.insert(expected.begin(), expected.end());
  const uint64_t clock_limit = batch_clock_limit(pull.lamport());

  {
    auto storages = BRIMLO_TRY(ops.host().metadata_storages());
    for (const std::shared_ptr<Storage>& storage : storages) {
      const std::string name = storage->name();
      StoragePass pass(ops, *storage, signers, clock_limit, passes);
      Status ran = pass.run();
      std::optional<std::string> identity;
      if (ran.ok()) {
        passes.unread.erase(name);
        auto id = pull.storage_identity(*storage);
        if (id.ok()) {
          identity = *id;
          if (pull.recorded_identity(name) != identity) pull.record_identity(name, *identity);
        }
      } else {
        if (!ops.host().storage_failed(name, ran.error())) return std::move(ran).error();
        identity = pull.recorded_identity(name);
      }
      auto id16 = identity ? record::parse_id16(*identity) : std::nullopt;
      if (id16 && !pull.is_carrier(name))
        passes.views.push_back(StorageView{name, *id16, std::move(pass.held), ran.ok()});
    }
  }

  BRIMLO_TRY(record_pull(ops, pull, PullFacts{started, members_unread, expected.empty(), passes}));
  return std::vector<Id16>(passes.forked.begin(), passes.forked.end());
}

}  // namespace brimlo::engine
