#include "tests/support/share_codes.h"

#include "core/kem.h"
#include "core/signing.h"
#include "core/vault/share_request.h"

namespace brimlo::testing {

const RequesterKeys& requester_keys() {
  static const RequesterKeys keys{crypto::SigningKey::generate().verifying_key().to_bytes(),
                                  kem::DecapsKey::generate().public_key().to_bytes()};
  return keys;
}

std::string request_code(std::string_view name) {
  const auto& k = requester_keys();
  return vault::ShareRequest::code_of(k.verifying, k.encaps, name);
}

}  // namespace brimlo::testing
