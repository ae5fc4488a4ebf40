#include "core/vault/keys.h"

#include "core/logging/redact.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/util.h"
#include "core/vault/sealed_file.h"

namespace brimlo::vault {
namespace {

constexpr std::string_view kKeyFileFields[] = {"params", "blob_hex"};
constexpr std::string_view kMaterialFields[] = {"master_hex", "signing_hex"};
constexpr std::string_view kLabel = "keyfile";

// The plaintext of the sealed blob.
struct KeyMaterial {
  SecretText master_hex;
  SecretText signing_hex;

  static Result<KeyMaterial> from_json(const json::Value& v) {
    auto f = BRIMLO_TRY(json::Fields::open(v, "struct KeyMaterial", kMaterialFields));
    KeyMaterial out;
    BRIMLO_TRY(f.req("master_hex", out.master_hex));
    BRIMLO_TRY(f.req("signing_hex", out.signing_hex));
    return out;
  }
};

Result<KeyMaterial> parse_material(const SecretBytes& plain) {
  std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  auto doc = BRIMLO_TRY(json::parse(text));
  auto material = KeyMaterial::from_json(doc);
  json::wipe(doc);
  return material;
}

// Compact JSON of the two keys, in wiped memory.
SecretBytes material_json(const Keys& keys) {
  SecretBytes signing = keys.signing.to_bytes();
  json::Value doc = json::Value::object();
  doc["master_hex"] = keys.master.to_hex();
  doc["signing_hex"] = hex::encode(signing.span());
  std::string text = json::compact(doc);
  json::wipe(doc);
  SecretBytes out(crypto::as_bytes(text));
  secure_wipe(text.data(), text.capacity());
  return out;
}

// Opens the blob with the passphrase in NFC, then, only when that fails and
// the passphrase as typed differs from its NFC form, with the text as typed:
// a file sealed under an unnormalised passphrase still opens.
Result<SecretBytes> unlock_blob(std::string_view passphrase, const crypto::PassphraseParams& params,
                                std::span<const uint8_t> blob, std::span<const uint8_t> aad) {
  crypto::SecretKey key = BRIMLO_TRY(crypto::passphrase_key(passphrase, params));
  auto first = crypto::decrypt(key.bytes(), aad, blob);
  if (first.ok()) return take_secret(std::move(first).value());
  Error last = std::move(first).error();
  if (crypto::nfc(passphrase).view() != passphrase) {
    auto raw_key = crypto::passphrase_key_raw(passphrase, params);
    if (!raw_key.ok()) {
      last = std::move(raw_key).error();
    } else {
      auto second = crypto::decrypt(raw_key->bytes(), aad, blob);
      if (second.ok()) return take_secret(std::move(second).value());
      last = std::move(second).error();
    }
  }
  return std::move(last).context("unlock failed: wrong passphrase or damaged key file");
}

}  // namespace

json::Value KeyFile::to_json() const {
  json::Value v = json::Value::object();
  v["params"] = params.to_json();
  v["blob_hex"] = blob_hex;
  return v;
}

Result<KeyFile> KeyFile::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct KeyFile", kKeyFileFields));
  KeyFile out;
  BRIMLO_TRY(f.req("params", out.params));
  BRIMLO_TRY(f.req("blob_hex", out.blob_hex));
  return out;
}

crypto::Bytes key_file_aad(const Id& vault_id, const Id& device_id) {
  return crypto::aad_for_format(3, kLabel, {crypto::as_bytes(vault_id.str()), crypto::as_bytes(device_id.str())});
}

Result<Keys> Keys::load(const std::filesystem::path& dir, std::string_view passphrase, const Id& vault_id,
                        const Id& device_id) {
  logging::redact::register_secret(passphrase);
  KeyFile file = BRIMLO_TRY(util::read_json<KeyFile>(dir / kKeysFile));
  auto blob = BRIMLO_TRY(hex::decode(file.blob_hex));
  SecretBytes plain = BRIMLO_TRY(unlock_blob(passphrase, file.params, blob, key_file_aad(vault_id, device_id)));
  KeyMaterial material = BRIMLO_TRY(parse_material(plain));
  crypto::SecretKey master = BRIMLO_TRY(crypto::SecretKey::from_hex(material.master_hex.view()));
  auto signing_bytes = BRIMLO_TRY(hex::decode(material.signing_hex.view()));
  SecretBytes signing_secret = take_secret(std::move(signing_bytes));
  crypto::SigningKey signing = BRIMLO_TRY(crypto::SigningKey::from_bytes(signing_secret.span()));
  Keys keys{std::move(master), std::move(signing)};
  keys.register_for_log();
  log::debug("brimlo::vault", "device keys unlocked");
  return keys;
}

Status Keys::save(const std::filesystem::path& dir, std::string_view passphrase, const Id& vault_id,
                  const Id& device_id) const {
  logging::redact::register_secret(passphrase);
  BRIMLO_TRY(crypto::check_passphrase(passphrase));
  register_for_log();
  KeyFile file{crypto::PassphraseParams::make_new(), {}};
  crypto::SecretKey key = BRIMLO_TRY(crypto::passphrase_key(passphrase, file.params));
  SecretBytes plain = material_json(*this);
  auto blob = BRIMLO_TRY(crypto::encrypt(key.bytes(), key_file_aad(vault_id, device_id), plain.span()));
  file.blob_hex = hex::encode(blob);
  return util::write_json(dir / kKeysFile, file);
}

void Keys::register_for_log() const {
  logging::redact::register_key(master.bytes());
  SecretBytes whole = signing.to_bytes();
  logging::redact::register_key(whole.span());
  for (size_t at = 0; at + 32 <= whole.size(); at += 32) logging::redact::register_key(whole.span().subspan(at, 32));
}

}  // namespace brimlo::vault
