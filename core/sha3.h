// Keccak-f[1600] with SHA3-256, SHA3-512, SHAKE128 and SHAKE256 (FIPS 202).
// The sponges absorb and squeeze in steps, as lattice samplers need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brimlo::sha3 {

void keccak_f1600(uint64_t state[25]);

// A Keccak sponge of a given rate with domain byte `pad` (0x06 SHA3, 0x1f SHAKE).
class Sponge {
 public:
  Sponge(size_t rate, uint8_t pad) : rate_(rate), pad_(pad) {}
  ~Sponge();
  void absorb(std::span<const uint8_t> data);
  // The first squeeze ends absorption.
  void squeeze(std::span<uint8_t> out);
  void reset();

 private:
  uint64_t s_[25] = {};
  size_t rate_;
  uint8_t pad_;
  size_t pos_ = 0;  // bytes absorbed into, or squeezed from, the current block
  bool squeezing_ = false;
};

class Shake128 : public Sponge {
 public:
  static constexpr size_t kRate = 168;
  Shake128() : Sponge(kRate, 0x1f) {}
};
class Shake256 : public Sponge {
 public:
  static constexpr size_t kRate = 136;
  Shake256() : Sponge(kRate, 0x1f) {}
};

std::array<uint8_t, 32> sha3_256(std::span<const uint8_t> data);
std::array<uint8_t, 64> sha3_512(std::span<const uint8_t> data);
void shake128(std::span<const uint8_t> data, std::span<uint8_t> out);
void shake256(std::span<const uint8_t> data, std::span<uint8_t> out);

}  // namespace brimlo::sha3
