#include "core/vault/share_request.h"

#include "core/hex.h"
#include "core/names.h"
#include "core/qr.h"
#include "core/signing.h"

namespace brimlo::vault {
namespace {

constexpr std::string_view kPrefix = "bsr1.";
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
  return RequestCode{std::move(*signing), std::move(encaps), std::string(name)};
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
