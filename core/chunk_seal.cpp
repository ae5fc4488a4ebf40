#include "core/chunk_seal.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/pack.h"
#include "core/vault/folder_keys.h"

namespace brimlo::chunk_seal {
namespace {

std::string_view short_name(std::string_view object) { return object.substr(0, 8); }

}  // namespace

std::string object_name(const vault::FolderKeys& keys, std::span<const uint8_t> plaintext) {
  return hex::encode(crypto::blake3_keyed(keys.dedup_key().bytes(), plaintext));
}

Result<std::vector<uint8_t>> seal_packed(const vault::FolderKeys& keys, std::string_view vault_id,
                                         std::string_view object, uint32_t epoch, uint64_t plain_len,
                                         std::span<const uint8_t> packed) {
  crypto::SecretKey key = BRIMLO_TRY(keys.chunk_key(epoch, object));
  auto nonce = BRIMLO_TRY(keys.chunk_nonce(epoch, packed));
  auto aad = BRIMLO_TRY(keys.chunk_aad(vault_id, epoch, object, plain_len, packed.size()));
  return crypto::encrypt_with_nonce(key.bytes(), nonce, aad, packed);
}

Result<std::vector<uint8_t>> seal_chunk(const vault::FolderKeys& keys, std::string_view vault_id,
                                        std::string_view object, uint32_t epoch, std::span<const uint8_t> plaintext) {
  auto packed = pack::pack(plaintext);
  return seal_packed(keys, vault_id, object, epoch, plaintext.size(), packed);
}

Result<std::vector<uint8_t>> open_chunk(const vault::FolderKeys& keys, std::string_view vault_id,
                                        std::string_view object, uint32_t epoch, uint64_t plain_len,
                                        std::span<const uint8_t> sealed) {
  if (sealed.size() < kOverhead) return Error("chunk object too short");
  crypto::SecretKey key = BRIMLO_TRY(keys.chunk_key(epoch, object));
  auto aad = BRIMLO_TRY(keys.chunk_aad(vault_id, epoch, object, plain_len, sealed.size() - kOverhead));
  auto packed = BRIMLO_TRY(crypto::decrypt(key.bytes(), aad, sealed));
  auto nonce = BRIMLO_TRY(keys.chunk_nonce(epoch, packed));
  if (!std::equal(nonce.begin(), nonce.end(), sealed.begin()))
    return Error::fmt("chunk {} has a nonce the format does not give", short_name(object));
  auto plain = BRIMLO_TRY(pack::unpack(packed, plain_len));
  if (object_name(keys, plain) != object) return Error::fmt("chunk {} failed its content check", short_name(object));
  return plain;
}

}  // namespace brimlo::chunk_seal
