#include "core/engine/storage_identity.h"

#include <array>

#include "core/crypto.h"
#include "core/env/random.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/storage.h"

namespace brimlo::engine {

namespace {

constexpr std::string_view kKey = "vault/storage-id.json";
constexpr uint64_t kMaxBytes = 65'536;

Result<std::string> read_identity(const std::vector<uint8_t>& bytes) {
  json::Value doc = json::Value::parse(bytes.begin(), bytes.end(), nullptr, false);
  auto it = doc.is_object() ? doc.find("storage_id") : doc.end();
  if (!doc.is_object() || it == doc.end() || !it->is_string())
    return Error::fmt("{} does not hold a storage identity", kKey);
  return it->get<std::string>();
}

}  // namespace

Result<std::string> storage_identity(Storage& storage) {
  if (auto bytes = BRIMLO_TRY(storage.get_bounded(kKey, kMaxBytes))) return read_identity(*bytes);
  std::array<uint8_t, 32> seed{};
  env::fill_random(seed);
  const crypto::Hash32 h = crypto::blake3(seed);
  const std::string id = hex::encode(std::span(h.data(), 16));
  json::Value doc = json::Value::object();
  doc["storage_id"] = id;
  const std::string text = doc.dump();
  if (BRIMLO_TRY(storage.put_if_absent(kKey, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))))
    return id;
  // Another device made one first: theirs holds.
  auto bytes = BRIMLO_TRY(storage.get_bounded(kKey, kMaxBytes));
  if (!bytes) return Error::fmt("{} vanished while it was written", kKey);
  return read_identity(*bytes);
}

}  // namespace brimlo::engine
