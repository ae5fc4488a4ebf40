#include "core/fingerprint.h"

#include "core/crypto.h"
#include "core/labels.h"
#include "core/bip39.h"

namespace brimlo::fingerprint {
namespace {

void append_part(std::vector<uint8_t>& out, std::span<const uint8_t> part) {
  uint32_t n = static_cast<uint32_t>(part.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), part.begin(), part.end());
}

}  // namespace

std::string of_keys(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key) {
  std::vector<uint8_t> material;
  material.reserve(8 + verifying_key.size() + encaps_key.size());
  append_part(material, verifying_key);
  append_part(material, encaps_key);
  std::array<uint8_t, 32> hash{};
  crypto::blake3_derive(labels::kDeviceFingerprint, material, hash);
  return words(hash);
}

std::string words(const std::array<uint8_t, 32>& hash) {
  const auto& list = bip39::english();
  std::string out;
  for (size_t w = 0; w < 6; ++w) {
    uint32_t index = 0;
    for (size_t bit = w * 11; bit < w * 11 + 11; ++bit)
      index = index << 1 | ((hash[bit / 8] >> (7 - bit % 8)) & 1u);
    if (w > 0) out.push_back(' ');
    out.append(list[index]);
  }
  return out;
}

}  // namespace brimlo::fingerprint
