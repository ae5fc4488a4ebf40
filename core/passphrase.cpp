#include "core/passphrase.h"

#include <argon2.h>
#include <utf8proc.h>

#include <cstdlib>

#include "core/env/random.h"
#include "core/hex.h"

namespace brimlo::crypto {
namespace {
constexpr std::string_view kFieldOrder[] = {"kdf", "m_kib", "t", "p", "salt_hex"};
}

PassphraseParams PassphraseParams::make_new() {
  uint8_t salt[16];
  env::fill_random(salt);
  return PassphraseParams{"argon2id", 65536, 3, 1, hex::encode(salt)};
}

json::Value PassphraseParams::to_json() const {
  json::Value v = json::Value::object();
  v["kdf"] = kdf;
  v["m_kib"] = m_kib;
  v["t"] = t;
  v["p"] = p;
  v["salt_hex"] = salt_hex;
  return v;
}

Result<PassphraseParams> PassphraseParams::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PassphraseParams", kFieldOrder));
  PassphraseParams out;
  BRIMLO_TRY(f.req("kdf", out.kdf));
  BRIMLO_TRY(f.req("m_kib", out.m_kib));
  BRIMLO_TRY(f.req("t", out.t));
  BRIMLO_TRY(f.req("p", out.p));
  BRIMLO_TRY(f.req("salt_hex", out.salt_hex));
  return out;
}

SecretString nfc(std::string_view text) {
  std::string in(text);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()),
                                    static_cast<utf8proc_ssize_t>(in.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    // Not valid UTF-8: nothing to normalise.
    return SecretString(std::move(in));
  }
  std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  secure_wipe(out, static_cast<size_t>(n));
  std::free(out);
  secure_wipe(in.data(), in.capacity());
  return SecretString(std::move(result));
}

Status check_passphrase(std::string_view passphrase) {
  SecretString normal = nfc(passphrase);
  size_t chars = 0;
  for (unsigned char c : normal.view())
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars < kMinPassphraseChars)
    return Error::fmt("the passphrase must be at least {} characters long", kMinPassphraseChars);
  return {};
}

Result<SecretKey> passphrase_key(std::string_view passphrase, const PassphraseParams& params) {
  SecretString normal = nfc(passphrase);
  return passphrase_key_raw(normal.view(), params);
}

Result<SecretKey> passphrase_key_raw(std::string_view passphrase, const PassphraseParams& params) {
  if (params.kdf != "argon2id") return Error::fmt("unsupported passphrase KDF {}", params.kdf);
  if (params.m_kib < 65536 || params.t < 3 || params.p < 1)
    return Error("passphrase parameters below the required minimum");
  auto salt = BRIMLO_TRY(hex::decode(params.salt_hex));
  // What the Argon2 standard itself refuses, checked before any memory is taken.
  if (params.p >= (1u << 24)) return Error("argon2 params: too many lanes");
  if (static_cast<uint64_t>(params.m_kib) < 8ull * params.p) return Error("argon2 params: memory cost is too small");

  std::array<uint8_t, 32> out{};
  Status st = detail::argon2id(as_bytes(passphrase), salt, {}, {}, params.m_kib, params.t, params.p, out);
  if (!st) {
    secure_wipe(out.data(), out.size());
    return std::move(st).error();
  }
  SecretKey key(out);
  secure_wipe(out.data(), out.size());
  return key;
}

namespace detail {
Status argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                std::span<const uint8_t> secret, std::span<const uint8_t> ad, uint32_t m_kib,
                uint32_t t, uint32_t p, std::span<uint8_t> out) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret = const_cast<uint8_t*>(secret.data());
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = const_cast<uint8_t*>(ad.data());
  ctx.adlen = static_cast<uint32_t>(ad.size());
  ctx.t_cost = t;
  ctx.m_cost = m_kib;
  ctx.lanes = p;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;  // the password buffer is the caller's; it is not cleared here
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return Error::fmt("argon2: {}", argon2_error_message(rc));
  return {};
}
}  // namespace detail

}  // namespace brimlo::crypto
