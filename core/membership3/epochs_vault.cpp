#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/membership3/epochs.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kEpochsPrefix = "vault/epochs/";

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

void encode_ids(compact::Writer& w, const std::vector<Id16>& ids) {
  w.length(ids.size());
  for (const auto& id : ids) encode_id(w, id);
}

Result<std::vector<Id16>> decode_ids(compact::Reader& r) {
  const uint64_t n = BRIMLO_TRY(r.length(16));
  std::vector<Id16> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back(BRIMLO_TRY(decode_id(r)));
  return out;
}

// The parts of epoch `n` on one storage, whole, from one writer, of this vault,
// each body matching its hash.
std::optional<std::vector<record::SignedRecord>> epoch_parts(Storage& s, const Id16& vault, uint32_t n) {
  auto names = s.list(kEpochsPrefix);
  if (!names.ok()) return std::nullopt;
  std::vector<record::SignedRecord> parts;
  for (const auto& name : *names) {
    auto parsed = record::RecordName::parse_as(record::Kind::Epoch, name);
    if (!parsed || parsed->seq != n) continue;
    auto bytes = s.get_bounded(name, record::kMaxPartBytes);
    if (!bytes.ok() || !*bytes) continue;
    auto part = record::SignedRecord::decode(**bytes);
    if (part.ok()) parts.push_back(std::move(part).value());
  }
  auto whole = whole_record(std::move(parts));
  if (!whole) return std::nullopt;
  for (const auto& p : *whole) {
    if (p.vault != vault || p.body.empty() || crypto::blake3(p.body) != p.hash) return std::nullopt;
  }
  return whole;
}

}  // namespace

void VaultEpochRecord::encode(compact::Writer& w) const {
  w.u32(epoch);
  encode_id(w, issuer);
  w.u32(previous);
  w.raw(previous_key.bytes());
  encode_ids(w, devices);
  encode_ids(w, removed);
}

Result<VaultEpochRecord> VaultEpochRecord::decode(compact::Reader& r) {
  VaultEpochRecord b;
  b.epoch = BRIMLO_TRY(r.u32());
  b.issuer = BRIMLO_TRY(decode_id(r));
  b.previous = BRIMLO_TRY(r.u32());
  auto key = BRIMLO_TRY(r.raw(32));
  b.previous_key = crypto::SecretKey(key.first<32>());
  b.devices = BRIMLO_TRY(decode_ids(r));
  b.removed = BRIMLO_TRY(decode_ids(r));
  return b;
}

Status VaultEpochRecord::check(const record::RecordHeader& h) const {
  if (epoch != h.seq) return invalid("epoch differs from the record's number");
  if (issuer != h.device) return invalid("issuer is not the writer");
  if (previous >= epoch) return invalid("the previous epoch is not below the epoch");
  return {};
}

std::optional<OpenedEpoch> open_vault_epoch(StorageList storages, const Id16& vault, uint32_t n,
                                            const crypto::SecretKey& key, const std::optional<Id16>& preferred,
                                            const KeyOf* key_of) {
  VaultKeys one;
  one.insert(n, key.clone());
  const KeyRing ring(one, Id16{});
  std::map<Id16, OpenedEpoch> candidates;  // by writer, ascending
  for (Storage* s : storages) {
    auto parts = epoch_parts(*s, vault, n);
    if (!parts) continue;
    const Id16 writer = parts->front().device;
    if (key_of) {
      auto signer = (*key_of)(writer);
      if (!signer) continue;
      if (!std::all_of(parts->begin(), parts->end(), [&](const auto& p) { return p.verify_signature(*signer).ok(); }))
        continue;
    }
    std::vector<uint8_t> joined;
    bool opened = true;
    for (const auto& p : *parts) {
      auto payload = p.open_part(ring);
      if (!payload.ok()) {
        opened = false;
        break;
      }
      joined.insert(joined.end(), payload->begin(), payload->end());
    }
    if (!opened) continue;
    auto body = record::decode_body_limited<VaultEpochRecord>(joined);
    if (!body.ok()) continue;
    if (body->epoch != n || body->issuer != writer || body->previous >= n) continue;
    candidates.insert_or_assign(writer, OpenedEpoch{std::move(body).value(), std::move(*parts)});
  }
  if (candidates.empty()) return std::nullopt;
  if (preferred) {
    auto it = candidates.find(*preferred);
    if (it == candidates.end()) return std::nullopt;
    return std::move(it->second);
  }
  return std::move(candidates.rbegin()->second);
}

Result<VaultChain> walk_vault_chain(StorageList storages, const Id16& vault, uint32_t n, const crypto::SecretKey& key,
                                    const std::map<uint32_t, Id16>& preferred, const KeyOf* key_of) {
  VaultChain chain;
  uint32_t e = n;
  crypto::SecretKey current = key.clone();
  while (e != 0) {
    auto it = preferred.find(e);
    auto opened = open_vault_epoch(storages, vault, e, current,
                                   it == preferred.end() ? std::nullopt : std::optional<Id16>(it->second), key_of);
    if (!opened) return Error::fmt("the record of vault epoch {} is missing or does not open with its key", e);
    chain.keys.insert(e, std::move(current));
    current = opened->record.previous_key.clone();
    e = opened->record.previous;
    chain.opened.push_back(std::move(*opened));
  }
  chain.keys.insert(0, std::move(current));
  return chain;
}

Result<std::optional<uint32_t>> epoch_of_key(StorageList storages, const Id16& vault, const crypto::SecretKey& key) {
  std::set<uint32_t> epochs;
  for (Storage* s : storages) {
    for (const auto& name : BRIMLO_TRY(s->list(kEpochsPrefix))) {
      auto parsed = record::RecordName::parse_as(record::Kind::Epoch, name);
      if (parsed && parsed->seq <= UINT32_MAX) epochs.insert(static_cast<uint32_t>(parsed->seq));
    }
  }
  for (auto it = epochs.rbegin(); it != epochs.rend(); ++it) {
    if (open_vault_epoch(storages, vault, *it, key, std::nullopt)) return std::optional<uint32_t>(*it);
  }
  return std::optional<uint32_t>();
}

Result<uint32_t> highest_listed(StorageList storages, std::string_view prefix, record::Kind kind) {
  uint32_t highest = 0;
  for (Storage* s : storages) {
    for (const auto& name : BRIMLO_TRY(s->list(prefix))) {
      auto parsed = record::RecordName::parse_as(kind, name);
      if (parsed && parsed->seq < UINT32_MAX) highest = std::max(highest, static_cast<uint32_t>(parsed->seq));
    }
  }
  return highest;
}

}  // namespace brimlo::membership3
