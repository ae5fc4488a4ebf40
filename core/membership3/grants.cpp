#include "core/membership3/grants.h"

#include "core/record/signer.h"

namespace brimlo::membership3 {

namespace {

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

void encode_key(compact::Writer& w, const crypto::SecretKey& key) { w.raw(key.bytes()); }

Result<crypto::SecretKey> decode_key(compact::Reader& r) {
  auto raw = BRIMLO_TRY(r.raw(32));
  return crypto::SecretKey(raw.first<32>());
}

void encode_entry(compact::Writer& w, const DirectoryEntry& e) {
  encode_id(w, e.device);
  w.text(e.name);
  w.bytes(e.signing_key);
  w.bytes(e.kem_public);
  w.boolean(e.vault_device);
  w.length(e.history.size());
  for (const auto& [stamp, role] : e.history) {
    stamp.encode(w);
    encode_role(w, role);
  }
  w.option(e.cutoff_seq.has_value());
  if (e.cutoff_seq) w.u64(*e.cutoff_seq);
}

Result<DirectoryEntry> decode_entry(compact::Reader& r) {
  DirectoryEntry e;
  e.device = BRIMLO_TRY(decode_id(r));
  e.name = BRIMLO_TRY(r.text());
  e.signing_key = BRIMLO_TRY(r.bytes());
  e.kem_public = BRIMLO_TRY(r.bytes());
  e.vault_device = BRIMLO_TRY(r.boolean());
  const uint64_t n = BRIMLO_TRY(r.length(1 + 16 + 1));
  e.history.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    Stamp s = BRIMLO_TRY(Stamp::decode(r));
    e.history.emplace_back(s, BRIMLO_TRY(decode_optional_role(r)));
  }
  if (BRIMLO_TRY(r.option())) e.cutoff_seq = BRIMLO_TRY(r.u64());
  return e;
}

// The grant's recipient agrees with its name and its key id.
bool recipient_matches(const record::RecordHeader& h, const Id16& recipient) {
  return h.recipient && h.key.type == record::KeyId::Type::Kem && h.key.id == *h.recipient && *h.recipient == recipient;
}

}  // namespace

void Directory::encode(compact::Writer& w) const {
  stamp.encode(w);
  w.text(name);
  encode_id(w, creator);
  w.length(entries.size());
  for (const auto& e : entries) encode_entry(w, e);
}

Result<Directory> Directory::decode(compact::Reader& r) {
  Directory d;
  d.stamp = BRIMLO_TRY(Stamp::decode(r));
  d.name = BRIMLO_TRY(r.text());
  d.creator = BRIMLO_TRY(decode_id(r));
  // An entry takes at least its id, four lengths, a flag and an option tag.
  const uint64_t n = BRIMLO_TRY(r.length(16 + 1 + 1 + 1 + 1 + 1 + 1));
  d.entries.reserve(n);
  for (uint64_t i = 0; i < n; ++i) d.entries.push_back(BRIMLO_TRY(decode_entry(r)));
  return d;
}

Status Directory::check() const {
  if (name.size() > 128 || entries.size() > kMaxDirectoryEntries) return invalid("directory too large");
  for (const auto& e : entries) {
    if (e.name.size() > 128 || e.signing_key.size() > kMaxDirectoryKeyBytes ||
        e.kem_public.size() > kMaxDirectoryKeyBytes || e.history.size() > kMaxRoleHistory)
      return invalid("a directory entry is too large");
    if (record::device_id_of(e.signing_key) != e.device)
      return invalid("a directory entry's keys do not give its device id");
  }
  return {};
}

void GrantRecord::encode(compact::Writer& w) const {
  encode_id(w, folder);
  w.u32(epoch);
  encode_id(w, recipient);
  encode_id(w, issuer);
  encode_role(w, role);
  encode_key(w, key);
  encode_key(w, dedup_key);
  w.length(older.size());
  for (const auto& [e, k] : older) {
    w.u32(e);
    encode_key(w, k);
  }
  w.option(directory.has_value());
  if (directory) directory->encode(w);
}

Result<GrantRecord> GrantRecord::decode(compact::Reader& r) {
  GrantRecord g;
  g.folder = BRIMLO_TRY(decode_id(r));
  g.epoch = BRIMLO_TRY(r.u32());
  g.recipient = BRIMLO_TRY(decode_id(r));
  g.issuer = BRIMLO_TRY(decode_id(r));
  g.role = BRIMLO_TRY(decode_role(r));
  g.key = BRIMLO_TRY(decode_key(r));
  g.dedup_key = BRIMLO_TRY(decode_key(r));
  const uint64_t n = BRIMLO_TRY(r.length(1 + 32));
  g.older.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t e = BRIMLO_TRY(r.u32());
    g.older.emplace_back(e, BRIMLO_TRY(decode_key(r)));
  }
  if (BRIMLO_TRY(r.option())) g.directory = BRIMLO_TRY(Directory::decode(r));
  return g;
}

Status GrantRecord::check(const record::RecordHeader& h) const {
  if (h.scope == record::kZeroId || h.scope != folder) return invalid("folder differs from the record's scope");
  if (!h.epoch || *h.epoch != epoch) return invalid("epoch differs from the record's name");
  if (!recipient_matches(h, recipient)) return invalid("recipient differs from the record's name");
  if (issuer != h.device) return invalid("issuer is not the writer");
  if (older.size() > kMaxOlderEpochs) return invalid("too many older epochs");
  if (directory) BRIMLO_TRY(directory->check());
  for (size_t i = 0; i < older.size(); ++i) {
    if (older[i].first >= epoch || (i > 0 && older[i - 1].first >= older[i].first))
      return invalid("older epochs must be below the epoch, ascending");
  }
  return {};
}

void VaultGrantRecord::encode(compact::Writer& w) const {
  w.u32(epoch);
  encode_id(w, recipient);
  encode_id(w, issuer);
  encode_key(w, key);
}

Result<VaultGrantRecord> VaultGrantRecord::decode(compact::Reader& r) {
  VaultGrantRecord g;
  g.epoch = BRIMLO_TRY(r.u32());
  g.recipient = BRIMLO_TRY(decode_id(r));
  g.issuer = BRIMLO_TRY(decode_id(r));
  g.key = BRIMLO_TRY(decode_key(r));
  return g;
}

Status VaultGrantRecord::check(const record::RecordHeader& h) const {
  if (h.scope != record::kZeroId) return invalid("a vault grant is vault-wide");
  if (!h.epoch || epoch == 0 || *h.epoch != epoch) return invalid("epoch differs from the record's name");
  if (!recipient_matches(h, recipient)) return invalid("recipient differs from the record's name");
  if (issuer != h.device) return invalid("issuer is not the writer");
  return {};
}

FolderKeys clone_keys(const FolderKeys& k) {
  FolderKeys out{k.dedup_key.clone(), k.folder, {}};
  for (const auto& [epoch, key] : k.keys) out.keys.emplace(epoch, key.clone());
  return out;
}

crypto::SecretKey dedup_hash_key(const crypto::SecretKey& epoch0, const Id16& folder) {
  return epoch0.derive_with_prefix(crypto::kFormat3, "dedup-hash", {std::span<const uint8_t>(folder)});
}

bool FolderKeys::merge(const FolderKeys& other) {
  if (other.folder != folder || !(other.dedup_key == dedup_key)) return false;
  for (const auto& [epoch, key] : other.keys) keys.try_emplace(epoch, key.clone());
  return true;
}

bool GrantedKeys::add(FolderKeys keys) {
  auto it = folders_.find(keys.folder);
  if (it == folders_.end()) {
    const Id16 folder = keys.folder;
    folders_.emplace(folder, std::move(keys));
    return true;
  }
  return it->second.merge(keys);
}

const FolderKeys* GrantedKeys::get(const Id16& folder) const {
  auto it = folders_.find(folder);
  return it == folders_.end() ? nullptr : &it->second;
}

bool GrantedKeys::holds(const Id16& folder, uint32_t epoch) const {
  const FolderKeys* k = get(folder);
  return k && k->keys.contains(epoch);
}

std::optional<crypto::SecretKey> GrantedKeys::symmetric(const record::KeyId& key) const {
  std::string_view label;
  if (key.type == record::KeyId::Type::Meta) label = "folder-metadata";
  else if (key.type == record::KeyId::Type::ShareLedger) label = "share-ledger";
  else return std::nullopt;
  const FolderKeys* k = get(key.id);
  if (!k) return std::nullopt;
  auto it = k->keys.find(key.n);
  if (it == k->keys.end()) return std::nullopt;
  return it->second.derive_with_prefix(crypto::kFormat3, label, {std::span<const uint8_t>(key.id)});
}

}  // namespace brimlo::membership3
