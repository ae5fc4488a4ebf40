#include "core/env/random.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brimlo::env {

void fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    size_t n = out.size() - done < 256 ? out.size() - done : 256;
    if (getentropy(out.data() + done, n) != 0) {
      std::fprintf(stderr, "fatal: the system random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    done += n;
  }
}

uint64_t random_u64() {
  uint8_t b[8];
  fill_random(b);
  uint64_t v = 0;
  for (uint8_t x : b) v = v << 8 | x;
  return v;
}

}  // namespace brimlo::env
