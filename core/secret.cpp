#include "core/secret.h"

#include <sodium.h>

#include <algorithm>

namespace brimlo {

void secure_wipe(void* p, size_t n) {
  if (p && n) sodium_memzero(p, n);
}

void SecretBytes::reserve(size_t n) {
  if (n <= b_.capacity()) return;
  std::vector<uint8_t> bigger;
  bigger.reserve(n);
  bigger.assign(b_.begin(), b_.end());
  wipe();
  b_.swap(bigger);
}

void SecretBytes::append(std::span<const uint8_t> s) {
  if (b_.size() + s.size() > b_.capacity()) reserve(std::max(b_.capacity() * 2, b_.size() + s.size()));
  b_.insert(b_.end(), s.begin(), s.end());
}

}  // namespace brimlo
