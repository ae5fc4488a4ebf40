#include "core/crypto.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/env/random.h"
#include "core/hex.h"

namespace brimlo::crypto {
namespace {
constexpr size_t kNonceLen = 24;
constexpr size_t kTagLen = 16;
constexpr uint64_t kMaxPlain = (uint64_t{1} << 38) - 64;
constexpr uint64_t kMaxSealed = (uint64_t{1} << 38) - 24;

void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

SecretKey::SecretKey(std::span<const uint8_t, 32> bytes) { std::memcpy(k_.data(), bytes.data(), 32); }

SecretKey SecretKey::generate() {
  std::array<uint8_t, 32> b;
  env::fill_random(b);
  SecretKey k(b);
  secure_wipe(b.data(), b.size());
  return k;
}

Result<SecretKey> SecretKey::from_hex(std::string_view text) {
  auto decoded = hex::decode(hex::trim(text));
  if (!decoded.ok()) return std::move(decoded).error();
  SecretBytes bytes(*decoded);
  secure_wipe(decoded->data(), decoded->size());
  if (bytes.size() != 32) return Error::fmt("key must be 32 bytes, got {}", bytes.size());
  return SecretKey(std::span<const uint8_t, 32>(bytes.data(), 32));
}

std::string SecretKey::to_hex() const { return hex::encode(k_); }

SecretKey SecretKey::derive_with_prefix(std::string_view prefix, std::string_view label,
                                        std::span<const std::span<const uint8_t>> parts) const {
  std::string context;
  context.reserve(prefix.size() + 1 + label.size());
  context.append(prefix).append("/").append(label);
  // Room for the key and short parts; grows (wiping the old buffer) when a part is long.
  SecretBytes material;
  material.reserve(32 + 20 * parts.size());
  material.append(k_);
  for (auto part : parts) {
    uint8_t len[4];
    uint32_t n = static_cast<uint32_t>(part.size());
    for (int i = 0; i < 4; ++i) len[i] = static_cast<uint8_t>(n >> (8 * i));
    material.append(len);
    material.append(part);
  }
  std::array<uint8_t, 32> out;
  blake3_derive(context, material.span(), out);
  SecretKey k(out);
  secure_wipe(out.data(), out.size());
  return k;
}

bool operator==(const SecretKey& a, const SecretKey& b) {
  return sodium_memcmp(a.k_.data(), b.k_.data(), 32) == 0;
}

KeyedHasher::KeyedHasher(const std::array<uint8_t, 32>& key) { blake3_hasher_init_keyed(&state_, key.data()); }
KeyedHasher::~KeyedHasher() { secure_wipe(&state_, sizeof state_); }
void KeyedHasher::update(std::span<const uint8_t> data) { blake3_hasher_update(&state_, data.data(), data.size()); }
Hash32 KeyedHasher::finalize() {
  Hash32 out;
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

Hasher::Hasher() { blake3_hasher_init(&state_); }
void Hasher::update(std::span<const uint8_t> data) { blake3_hasher_update(&state_, data.data(), data.size()); }
Hash32 Hasher::finalize() const {
  Hash32 out;
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

Hash32 blake3(std::span<const uint8_t> data) {
  Hasher h;
  h.update(data);
  return h.finalize();
}

void blake3_xof(std::span<const uint8_t> data, std::span<uint8_t> out) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  blake3_hasher_finalize(&h, out.data(), out.size());
}

Hash32 blake3_keyed(const std::array<uint8_t, 32>& key, std::span<const uint8_t> data) {
  KeyedHasher h(key);
  h.update(data);
  return h.finalize();
}

void blake3_derive(std::string_view context, std::span<const uint8_t> material, std::span<uint8_t> out) {
  blake3_hasher h;
  blake3_hasher_init_derive_key_raw(&h, context.data(), context.size());
  blake3_hasher_update(&h, material.data(), material.size());
  blake3_hasher_finalize(&h, out.data(), out.size());
  secure_wipe(&h, sizeof h);
}

namespace {

// XChaCha20-Poly1305 is ChaCha20-Poly1305 (IETF) under the HChaCha20 subkey of the
// key and the first 16 nonce bytes, with 4 zero bytes and the last 8 nonce bytes
// as the 12-byte nonce. OpenSSL's ChaCha20-Poly1305 is several times faster than
// libsodium's here, so the bulk work runs there.
class Aead {
 public:
  Aead(const std::array<uint8_t, 32>& key, const uint8_t* nonce24) {
    crypto_core_hchacha20(subkey_, nonce24, key.data(), nullptr);
    std::memset(nonce12_, 0, 4);
    std::memcpy(nonce12_ + 4, nonce24 + 16, 8);
    ctx_ = EVP_CIPHER_CTX_new();
  }
  ~Aead() {
    EVP_CIPHER_CTX_free(ctx_);  // clears the cipher state
    secure_wipe(subkey_, sizeof subkey_);
  }
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  bool seal(std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out, uint8_t* tag) {
    int len = 0;
    if (!ctx_ || EVP_EncryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, subkey_, nonce12_) != 1) return false;
    if (!feed_aad(aad)) return false;
    for (size_t off = 0; off < in.size();) {
      int n = static_cast<int>(std::min<size_t>(in.size() - off, kStep));
      if (EVP_EncryptUpdate(ctx_, out + off, &len, in.data() + off, n) != 1) return false;
      off += static_cast<size_t>(n);
    }
    if (EVP_EncryptFinal_ex(ctx_, out + in.size(), &len) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
  }

  // Returns false when the tag does not match; the caller discards `out`.
  bool open(std::span<const uint8_t> aad, std::span<const uint8_t> in, const uint8_t* tag, uint8_t* out) {
    int len = 0;
    if (!ctx_ || EVP_DecryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, subkey_, nonce12_) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(tag)) != 1) return false;
    if (!feed_aad(aad)) return false;
    for (size_t off = 0; off < in.size();) {
      int n = static_cast<int>(std::min<size_t>(in.size() - off, kStep));
      if (EVP_DecryptUpdate(ctx_, out + off, &len, in.data() + off, n) != 1) return false;
      off += static_cast<size_t>(n);
    }
    // The tag comparison here is constant-time.
    return EVP_DecryptFinal_ex(ctx_, out + in.size(), &len) == 1;
  }

 private:
  static constexpr size_t kStep = size_t{1} << 30;
  bool feed_aad(std::span<const uint8_t> aad) {
    int len = 0;
    for (size_t off = 0; off < aad.size();) {
      int n = static_cast<int>(std::min<size_t>(aad.size() - off, kStep));
      if (EVP_CipherUpdate(ctx_, nullptr, &len, aad.data() + off, n) != 1) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  EVP_CIPHER_CTX* ctx_ = nullptr;
  uint8_t subkey_[32];
  uint8_t nonce12_[12];
};

}  // namespace

Result<Bytes> encrypt_with_nonce(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 24>& nonce,
                                 std::span<const uint8_t> aad, std::span<const uint8_t> plaintext) {
  if (plaintext.size() >= kMaxPlain) return Error("encryption failed");
  Bytes out(kNonceLen + plaintext.size() + kTagLen);
  std::memcpy(out.data(), nonce.data(), kNonceLen);
  Aead aead(key, nonce.data());
  if (!aead.seal(aad, plaintext, out.data() + kNonceLen, out.data() + kNonceLen + plaintext.size()))
    return Error("encryption failed");
  return out;
}

Result<Bytes> encrypt(const std::array<uint8_t, 32>& key, std::span<const uint8_t> aad,
                      std::span<const uint8_t> plaintext) {
  std::array<uint8_t, 24> nonce;
  env::fill_random(nonce);
  return encrypt_with_nonce(key, nonce, aad, plaintext);
}

Result<Bytes> decrypt(const std::array<uint8_t, 32>& key, std::span<const uint8_t> aad,
                      std::span<const uint8_t> sealed) {
  if (sealed.size() < kNonceLen + kTagLen) return Error("ciphertext too short");
  static const char* kRejected = "decryption failed: wrong key, wrong context or tampered data";
  if (sealed.size() >= kMaxSealed) return Error(kRejected);
  size_t n = sealed.size() - kNonceLen - kTagLen;
  Bytes out(n);
  Aead aead(key, sealed.data());
  if (!aead.open(aad, sealed.subspan(kNonceLen, n), sealed.data() + kNonceLen + n, out.data())) {
    secure_wipe(out.data(), out.size());
    return Error(kRejected);
  }
  return out;
}

Bytes aad_for_format(uint16_t format, std::string_view label, std::span<const std::span<const uint8_t>> parts) {
  static constexpr std::string_view kAlg = "xchacha20poly1305";
  size_t size = 31 + label.size();
  for (auto p : parts) size += 4 + p.size();
  Bytes out;
  out.reserve(size);
  put_u32(out, 2);
  out.push_back(static_cast<uint8_t>(format));
  out.push_back(static_cast<uint8_t>(format >> 8));
  put_u32(out, static_cast<uint32_t>(kAlg.size()));
  out.insert(out.end(), kAlg.begin(), kAlg.end());
  put_u32(out, static_cast<uint32_t>(label.size()));
  out.insert(out.end(), label.begin(), label.end());
  for (auto p : parts) {
    put_u32(out, static_cast<uint32_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace brimlo::crypto
