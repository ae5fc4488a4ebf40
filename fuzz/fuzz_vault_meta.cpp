// A storage's `vault/meta.json` on arbitrary bytes: the reader never crashes,
// and what it accepts writes back to bytes that read the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/vault/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brimlo::vault::VaultMeta;
  auto meta = VaultMeta::from_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!meta.ok()) return 0;
  auto again = VaultMeta::from_bytes(meta->to_bytes());
  if (!again.ok() || again->vault_id != meta->vault_id || again->created_utc != meta->created_utc ||
      again->format_version != meta->format_version)
    std::abort();
  return 0;
}
