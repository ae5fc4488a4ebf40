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

std::string of_parts(std::string_view context, std::span<const std::span<const uint8_t>> parts) {
  size_t size = 0;
  for (const auto& part : parts) size += 4 + part.size();
  std::vector<uint8_t> material;
  material.reserve(size);
  for (const auto& part : parts) append_part(material, part);
  std::array<uint8_t, 32> hash{};
  crypto::blake3_derive(context, material, hash);
  return words(hash);
}

std::string of_keys(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key) {
  const std::array<std::span<const uint8_t>, 2> parts{verifying_key, encaps_key};
  return of_parts(labels::kDeviceFingerprint, parts);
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
