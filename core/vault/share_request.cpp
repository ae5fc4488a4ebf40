#include "core/vault/share_request.h"

#include <sys/stat.h>

#include <system_error>

#include "core/env/files.h"
#include "core/hex.h"
#include "core/logging/redact.h"
#include "core/membership3/devices.h"
#include "core/names.h"
#include "core/passphrase.h"
#include "core/qr.h"
#include "core/share.h"
#include "core/util.h"
#include "core/vault/keys.h"
#include "core/vault/sealed_file.h"

namespace brimlo::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "bsr1.";
constexpr std::string_view kKemAlg = "x25519+ml-kem-768";
constexpr std::string_view kFields[] = {"kem_alg", "secret_hex", "signing_hex", "name"};
constexpr std::string_view kNotOpened =
    "the share request did not open: wrong passphrase (the one given to `brimlo share request`) or damaged file";
constexpr std::string_view kOlder = "this share request code is from an older version of Brimlo: ask for a new one";

Result<RequestCode> parse_code(std::string_view text) {
  text = hex::trim(text);
  if (!text.starts_with(kPrefix)) return Error("not a share request code (expected the bsr1. prefix)");
  std::string_view rest = text.substr(kPrefix.size());
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return Error(std::string(kOlder));
  std::string_view signing_part = rest.substr(0, dot);
  rest.remove_prefix(dot + 1);
  size_t second = rest.find('.');
  std::string_view encaps_part = rest.substr(0, second);
  std::string_view name = second == std::string_view::npos ? std::string_view() : hex::trim(rest.substr(second + 1));

  auto signing = hex::decode(signing_part);
  if (!signing.ok()) return Error("the request code is damaged");
  if (!crypto::VerifyingKey::from_bytes(*signing).ok()) return Error(std::string(kOlder));
  auto encaps_bytes = hex::decode(encaps_part);
  if (!encaps_bytes.ok()) return Error("the request code is damaged");
  auto encaps = BRIMLO_TRY(kem::EncapsKey::from_bytes(*encaps_bytes));
  BRIMLO_TRY(names::check_display_name(name));
  auto verifying = BRIMLO_TRY(crypto::VerifyingKey::from_bytes(*signing));
  RequestCode code{std::move(*signing), std::move(encaps), std::string(name), {}, membership3::device_id(verifying)};
  code.fingerprint = share::fingerprint(code.verifying_key, code.encaps_key.to_bytes(), code.name);
  return code;
}

// The associated data of `share-request.enc`: it binds the file to no vault or device.
crypto::Bytes request_aad() { return crypto::aad_for_format(3, "share-request", {}); }

Result<ShareRequest> parse_request(std::string_view text) {
  auto doc = BRIMLO_TRY(json::parse(text));
  auto request = ShareRequest::from_json(doc);
  json::wipe(doc);
  return request;
}

// Opens the sealed file; the key is derived from the passphrase in NFC only.
Result<ShareRequest> open_sealed_request(const fs::path& path, std::string_view passphrase) {
  KeyFile file = BRIMLO_TRY(util::read_json<KeyFile>(path));
  auto blob = BRIMLO_TRY(hex::decode(file.blob_hex));
  crypto::SecretKey key = BRIMLO_TRY(crypto::passphrase_key(passphrase, file.params));
  auto opened = crypto::decrypt(key.bytes(), request_aad(), blob);
  if (!opened.ok()) return std::move(opened).error().context(std::string(kNotOpened));
  SecretBytes plain = take_secret(std::move(opened).value());
  return parse_request(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

// Seals an old clear-text request under the passphrase and removes the clear text.
Result<ShareRequest> move_legacy_request(const fs::path& dir, const fs::path& path, std::string_view passphrase) {
  SecretText text(BRIMLO_TRY_CTX(env::read_file(path), fmt::format("read {}", names::display_path(path))));
  ShareRequest request = BRIMLO_TRY_CTX(parse_request(text.view()), fmt::format("parse {}", names::display_path(path)));
  BRIMLO_TRY(crypto::check_passphrase(passphrase));
  BRIMLO_TRY(request.save(dir, passphrase));
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return Error::os(ec.value(), fmt::format("remove {}", names::display_path(path)));
  return request;
}

}  // namespace

Result<RequestCode> ShareRequest::parse(std::string_view text) {
  if (qr::is_link(text)) {
    auto link = BRIMLO_TRY(qr::Link::from_text(text));
    const auto* request = link.request();
    if (request == nullptr) return Error::fmt("this is a {} link, not a share request code", "pair");
    return parse_code(request->code);
  }
  return parse_code(text);
}

json::Value ShareRequest::to_json() const {
  json::Value v = json::Value::object();
  v["kem_alg"] = kem_alg;
  v["secret_hex"] = std::string(secret_hex.view());
  v["signing_hex"] = std::string(signing_hex.view());
  if (!name.empty()) v["name"] = name;
  return v;
}

Result<ShareRequest> ShareRequest::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct ShareRequest", kFields));
  ShareRequest out;
  BRIMLO_TRY(f.req("kem_alg", out.kem_alg));
  BRIMLO_TRY(f.req("secret_hex", out.secret_hex));
  BRIMLO_TRY(f.opt("signing_hex", out.signing_hex));
  BRIMLO_TRY(f.opt("name", out.name));
  return out;
}

Result<std::optional<ShareRequest>> ShareRequest::load_opt(const fs::path& dir, std::string_view passphrase) {
  logging::redact::register_secret(passphrase);
  std::optional<ShareRequest> out;
  if (util::detail::exists_for_default(dir / kShareRequestFile)) {
    out = BRIMLO_TRY(open_sealed_request(dir / kShareRequestFile, passphrase));
  } else if (util::detail::exists_for_default(dir / kLegacyShareRequestFile)) {
    out = BRIMLO_TRY(move_legacy_request(dir, dir / kLegacyShareRequestFile, passphrase));
  }
  if (out) {
    logging::redact::register_secret(out->secret_hex.view());
    if (!out->signing_hex.empty()) logging::redact::register_secret(out->signing_hex.view());
  }
  return out;
}

Result<ShareRequest> ShareRequest::load(const fs::path& dir, std::string_view passphrase) {
  auto request = BRIMLO_TRY(load_opt(dir, passphrase));
  if (!request)
    return Error::fmt("no share request in {}: run `brimlo share request` there first and give its code to the owner",
                      names::display_path(dir));
  return std::move(*request);
}

Status ShareRequest::save(const fs::path& dir, std::string_view passphrase) const {
  logging::redact::register_secret(passphrase);
  KeyFile file{crypto::PassphraseParams::make_new(), {}};
  crypto::SecretKey key = BRIMLO_TRY(crypto::passphrase_key(passphrase, file.params));
  json::Value doc = to_json();
  SecretText text(json::compact(doc));
  json::wipe(doc);
  auto blob = BRIMLO_TRY(crypto::encrypt(key.bytes(), request_aad(), crypto::as_bytes(text.view())));
  file.blob_hex = hex::encode(blob);
  return util::write_json(dir / kShareRequestFile, file);
}

void ShareRequest::clear(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kShareRequestFile, ec);
  fs::remove(dir / kLegacyShareRequestFile, ec);
}

Result<RequestKeys> ShareRequest::keys() const {
  SecretBytes signing_bytes = take_secret(BRIMLO_TRY(hex::decode(signing_hex.view())));
  crypto::SigningKey signing = BRIMLO_TRY(crypto::SigningKey::from_bytes(signing_bytes.span()));
  SecretBytes secret = take_secret(BRIMLO_TRY(hex::decode(secret_hex.view())));
  kem::DecapsKey decaps = BRIMLO_TRY(kem::DecapsKey::from_bytes(secret.span()));
  return RequestKeys{std::move(signing), std::move(decaps), name};
}

Result<std::string> ShareRequest::code_for_named(const fs::path& dir, const std::optional<std::string>& name,
                                                 std::string_view passphrase) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::os(ec.value(), fmt::format("create {}", names::display_path(dir)));
  auto stored = BRIMLO_TRY(load_opt(dir, passphrase));
  bool changed = false;
  if (!stored) {
    BRIMLO_TRY(crypto::check_passphrase(passphrase));
    SecretBytes secret = kem::DecapsKey::generate().to_bytes();
    stored = ShareRequest{std::string(kKemAlg), SecretText(hex::encode(secret.span())), {}, {}};
    changed = true;
  }
  if (stored->signing_hex.empty()) {
    SecretBytes signing = crypto::SigningKey::generate().to_bytes();
    stored->signing_hex = SecretText(hex::encode(signing.span()));
    changed = true;
  }
  if (name) {
    std::string trimmed(hex::trim(*name));
    BRIMLO_TRY(names::check_display_name(trimmed));
    if (trimmed != stored->name) {
      stored->name = std::move(trimmed);
      changed = true;
    }
  }
  if (changed) BRIMLO_TRY(stored->save(dir, passphrase));
  RequestKeys keys = BRIMLO_TRY(stored->keys());
  return code_of(keys.signing.verifying_key().to_bytes(), keys.decaps.public_key().to_bytes(), stored->name);
}

Result<std::string> ShareRequest::fingerprint_for(const fs::path& dir, std::string_view passphrase) {
  ShareRequest request = BRIMLO_TRY(load(dir, passphrase));
  RequestKeys keys = BRIMLO_TRY(request.keys());
  return share::fingerprint(keys.signing.verifying_key().to_bytes(), keys.decaps.public_key().to_bytes(),
                            request.name);
}

Result<RequestKeys> ShareRequest::device_keys(const fs::path& dir, std::string_view passphrase) {
  ShareRequest request = BRIMLO_TRY(load(dir, passphrase));
  return request.keys();
}

std::string ShareRequest::code_of(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key,
                                  std::string_view name) {
  std::string code(kPrefix);
  code += hex::encode(verifying_key);
  code += '.';
  code += hex::encode(encaps_key);
  if (!name.empty()) {
    code += '.';
    code += name;
  }
  return code;
}

}  // namespace brimlo::vault
