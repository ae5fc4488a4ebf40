#include "core/vault/folder_keys.h"

#include "core/logging/redact.h"
#include "core/hex.h"

namespace brimlo::vault {
namespace {

constexpr std::string_view kDedupLabel = "dedup-hash";
constexpr std::string_view kMetaLabel = "folder-metadata";
constexpr std::string_view kChunkKeyLabel = "chunk-key";
constexpr std::string_view kChunkNonceLabel = "chunk-nonce";
constexpr std::string_view kChunkerSeedLabel = "chunker-seed";
constexpr std::string_view kChunkAadLabel = "chunk";

template <size_t N>
std::array<uint8_t, N> le(uint64_t x) {
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(x >> (8 * i));
  return out;
}

}  // namespace

Result<FolderIdBytes> folder_bin(const FolderRecord& record) {
  auto bytes = hex::decode(record.folder_id.str());
  if (!bytes.ok() || bytes->size() != 16)
    return Error::fmt("folder id {} is not 16 bytes", record.folder_id.str());
  FolderIdBytes out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Result<FolderKeys> FolderRecord::keys() const {
  std::map<uint32_t, crypto::SecretKey> epochs;
  if (!key_hex.empty()) epochs.emplace(0, BRIMLO_TRY(crypto::SecretKey::from_hex(key_hex.view())));
  for (const auto& [epoch, text] : epoch_keys)
    epochs.insert_or_assign(epoch, BRIMLO_TRY(crypto::SecretKey::from_hex(text.view())));
  if (!k11_hex.empty())
    return FolderKeys::make(*this, std::move(epochs), BRIMLO_TRY(crypto::SecretKey::from_hex(k11_hex.view())));
  auto first = epochs.find(0);
  if (first == epochs.end()) return Error::fmt("no key of folder {} is held here", name);
  FolderIdBytes id = BRIMLO_TRY(folder_bin(*this));
  crypto::SecretKey dedup = first->second.derive_with_prefix(crypto::kFormat3, kDedupLabel, {id});
  return FolderKeys::make(*this, std::move(epochs), std::move(dedup));
}

Result<FolderKeys> FolderKeys::make(const FolderRecord& record, std::map<uint32_t, crypto::SecretKey> epochs,
                                    crypto::SecretKey dedup_key) {
  FolderIdBytes id = BRIMLO_TRY(folder_bin(record));
  for (const auto& [epoch, key] : epochs) logging::redact::register_key(key.bytes());
  logging::redact::register_key(dedup_key.bytes());
  if (epochs.empty()) return Error::fmt("no key of folder {} is held here", record.folder_id.str());
  const auto& [top, top_key] = *epochs.rbegin();
  crypto::SecretKey meta = top_key.derive_with_prefix(crypto::kFormat3, kMetaLabel, {id});
  uint32_t current = top;
  return FolderKeys(record.folder_id, id, std::move(epochs), std::move(dedup_key), std::move(meta), current);
}

Result<const crypto::SecretKey*> FolderKeys::epoch_key(uint32_t epoch) const {
  auto it = epochs_.find(epoch);
  if (it == epochs_.end())
    return Error::fmt("folder key epoch {} is not known on this device yet (it arrives with the next sync)", epoch);
  return &it->second;
}

Result<crypto::SecretKey> FolderKeys::chunk_key(uint32_t epoch, std::string_view chunk_id) const {
  const crypto::SecretKey* key = BRIMLO_TRY(epoch_key(epoch));
  auto chunk = BRIMLO_TRY(hex::decode(chunk_id));
  return key->derive_with_prefix(crypto::kFormat3, kChunkKeyLabel, {id_bytes_, chunk});
}

Result<std::array<uint8_t, 24>> FolderKeys::chunk_nonce(uint32_t epoch, std::span<const uint8_t> payload) const {
  const crypto::SecretKey* key = BRIMLO_TRY(epoch_key(epoch));
  crypto::SecretKey nonce_key = key->derive_with_prefix(crypto::kFormat3, kChunkNonceLabel, {id_bytes_});
  crypto::Hash32 h = crypto::blake3_keyed(nonce_key.bytes(), payload);
  std::array<uint8_t, 24> nonce{};
  std::copy_n(h.begin(), nonce.size(), nonce.begin());
  return nonce;
}

Result<crypto::Bytes> FolderKeys::chunk_aad(std::string_view vault_id, uint32_t epoch, std::string_view chunk_id,
                                            uint64_t plain_len, uint64_t payload_len) const {
  auto vault = BRIMLO_TRY(hex::decode(vault_id));
  auto chunk = BRIMLO_TRY(hex::decode(chunk_id));
  auto epoch_le = le<4>(epoch);
  auto plain_le = le<8>(plain_len);
  auto payload_le = le<8>(payload_len);
  return crypto::aad_for_format(3, kChunkAadLabel, {vault, id_bytes_, epoch_le, chunk, plain_le, payload_le});
}

std::vector<crypto::SecretKey> FolderKeys::meta_keys() const {
  std::vector<crypto::SecretKey> out;
  out.reserve(epochs_.size());
  for (const auto& [epoch, key] : epochs_) out.push_back(key.derive_with_prefix(crypto::kFormat3, kMetaLabel, {id_bytes_}));
  return out;
}

crypto::SecretKey FolderKeys::chunker_seed() const {
  return dedup_key_.derive_with_prefix(crypto::kFormat3, kChunkerSeedLabel, {id_bytes_});
}

}  // namespace brimlo::vault
