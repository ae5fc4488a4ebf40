// The redactor on arbitrary text: every log line and bundle file passes through
// it. Nothing may crash or hang, a registered secret never survives, and a
// configuration document always comes back as JSON or the fixed placeholder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/logging/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brimlo;
  static const bool registered = [] {
    logging::redact::register_secret("fuzz-secret-value");
    uint8_t key[32] = {1, 2, 3};
    logging::redact::register_key(key);
    return true;
  }();
  (void)registered;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = logging::redact::scrub(text).str();
  if (out.find("fuzz-secret-value") != std::string::npos) std::abort();
  (void)logging::scrub_body(text);
  std::string config = logging::redact::redact_config_json(text);
  if (!config.empty() && !json::parse(config).ok()) std::abort();
  return 0;
}
