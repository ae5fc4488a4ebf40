// How copy planners ask which devices hold an object.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace brimlo {

class ObjectHolders {
 public:
  virtual ~ObjectHolders() = default;
  // The devices (16-byte ids) that hold the object named by its 32-byte hash; a new list.
  virtual std::vector<std::array<uint8_t, 16>> holders(const std::array<uint8_t, 32>& object) const = 0;
};

}  // namespace brimlo
