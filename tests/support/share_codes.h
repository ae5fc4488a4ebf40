// A share requester's public keys, made once per test process (key generation
// is slow under the sanitizers), and share request codes built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimlo::testing {

struct RequesterKeys {
  std::vector<uint8_t> verifying;  // hybrid, 1984 bytes
  std::vector<uint8_t> encaps;     // 1216 bytes
};
const RequesterKeys& requester_keys();
// "bsr1." and the keys above, with the name when it is not empty.
std::string request_code(std::string_view name = {});

}  // namespace brimlo::testing
