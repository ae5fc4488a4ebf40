// A reader that hands out another reader's bytes in reads of random sizes, to
// show that what is built from a stream does not depend on how it was read.
#pragma once

#include <algorithm>
#include <memory>
#include <random>

#include "core/io/reader.h"

namespace brimlo::testing {

class JitterReader final : public io::Reader {
 public:
  JitterReader(std::unique_ptr<io::Reader> inner, uint32_t seed) : inner_(std::move(inner)), rng_(seed) {}
  Result<size_t> read(std::span<uint8_t> out) override {
    return inner_->read(out.first(std::min(out.size(), size_t{1} + rng_() % 70000)));
  }

 private:
  std::unique_ptr<io::Reader> inner_;
  std::mt19937 rng_;
};

}  // namespace brimlo::testing
