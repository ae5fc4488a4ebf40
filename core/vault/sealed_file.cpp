#include "core/vault/sealed_file.h"

#include <sys/stat.h>

#include "core/util.h"

namespace brimlo::vault {
namespace {

crypto::SecretKey file_key(const crypto::SecretKey& master, std::string_view label) {
  return master.derive_with_prefix(crypto::kFormat0, label);
}

}  // namespace

SecretBytes take_secret(crypto::Bytes&& plain) {
  SecretBytes out(plain);
  secure_wipe(plain.data(), plain.capacity());
  plain.clear();
  return out;
}

crypto::Bytes sealed_file_aad(std::string_view label, Binding ids) {
  return crypto::aad_for_format(3, label, {crypto::as_bytes(ids.vault_id.str()), crypto::as_bytes(ids.device_id.str())});
}

Result<SecretBytes> open_sealed(std::span<const uint8_t> sealed, std::string_view label,
                                const crypto::SecretKey& master, Binding ids) {
  crypto::SecretKey key = file_key(master, label);
  auto plain = BRIMLO_TRY(crypto::decrypt(key.bytes(), sealed_file_aad(label, ids), sealed));
  return take_secret(std::move(plain));
}

Result<std::optional<SecretBytes>> open_sealed_file(const std::filesystem::path& dir, SealedFile file,
                                                    const crypto::SecretKey& master, Binding ids,
                                                    std::string_view open_context) {
  std::filesystem::path path = dir / file.name;
  struct stat st {};
  if (env::file_calls().stat(path.c_str(), &st) != 0) return std::optional<SecretBytes>();
  std::string sealed = BRIMLO_TRY(env::read_file(path));
  auto plain = open_sealed(crypto::as_bytes(sealed), file.label, master, ids);
  if (!plain.ok()) {
    Error err = std::move(plain).error();
    if (!open_context.empty()) err.context(std::string(open_context));
    return err;
  }
  return std::optional<SecretBytes>(std::move(plain).value());
}

Status save_sealed_file(const std::filesystem::path& dir, SealedFile file, const crypto::SecretKey& master,
                        Binding ids, std::span<const uint8_t> plaintext) {
  crypto::SecretKey key = file_key(master, file.label);
  auto sealed = BRIMLO_TRY(crypto::encrypt(key.bytes(), sealed_file_aad(file.label, ids), plaintext));
  return util::write_atomic(dir / file.name, sealed);
}

}  // namespace brimlo::vault

namespace brimlo::vault {

Result<std::optional<json::Value>> open_sealed_json(const std::filesystem::path& dir, SealedFile file,
                                                    const crypto::SecretKey& master, Binding ids,
                                                    std::string_view open_context) {
  auto plain = BRIMLO_TRY(open_sealed_file(dir, file, master, ids, open_context));
  if (!plain) return std::optional<json::Value>();
  std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  return std::optional<json::Value>(BRIMLO_TRY(json::parse(text)));
}

Status save_sealed_json(const std::filesystem::path& dir, SealedFile file, const crypto::SecretKey& master,
                        Binding ids, json::Value doc) {
  std::string text = json::compact(doc);
  json::wipe(doc);
  Status st = save_sealed_file(dir, file, master, ids, crypto::as_bytes(text));
  secure_wipe(text.data(), text.capacity());
  return st;
}

}  // namespace brimlo::vault
