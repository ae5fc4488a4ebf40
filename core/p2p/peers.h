// What callers outside the peer layer see of the device's peer set: the known
// peers, in the set's own order, and asking one of them for a path over the
// routes the set keeps, within the set's own time limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.h"

namespace brimlo::p2p {

struct PeerInfo {
  Id device;
  std::string name;  // may be empty
};

struct Answer {
  uint16_t status = 0;
  std::string body;
};

class Peers {
 public:
  virtual ~Peers() = default;
  virtual std::vector<PeerInfo> peers() const = 0;
  // Nothing when the device is not a known peer or no route reached it.
  virtual std::optional<Answer> ask(const Id& device, std::string_view path) const = 0;
};

}  // namespace brimlo::p2p
