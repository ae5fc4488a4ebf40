// Packs: sealed chunk objects grouped into one storage object of a fixed size
// class, members back to back, the rest random fill.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::packs {

// Class index c is 2^(18 + 2c) bytes: 256 KiB to 256 MiB.
inline constexpr std::array<uint64_t, 6> kClasses = {262144, 1048576, 4194304, 16777216, 67108864, 268435456};
// The largest sealed chunk object: 16 MiB of payload, the method byte and 40 bytes of sealing.
inline constexpr uint64_t kMaxMember = 16777257;

std::optional<uint64_t> class_size(uint32_t index);
std::optional<uint32_t> class_index(uint64_t size);

struct PackLoc {
  std::string pack;
  uint64_t offset = 0;
  uint64_t len = 0;
  uint64_t pack_len = 0;

  bool well_formed() const;
  friend bool operator==(const PackLoc&, const PackLoc&) = default;
  json::Value to_json() const;
  static Result<PackLoc> from_json(const json::Value& v);
};

struct Member {
  std::string object;               // object name, 64 hex digits
  std::span<const uint8_t> sealed;  // the sealed chunk object
};

struct BuiltPack {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<std::pair<std::string, PackLoc>> members;
};

// Lays the members out in the given order and fills to the size class; the
// name is the BLAKE3 hash of the whole object.
BuiltPack build(std::span<const Member> members, uint64_t pack_size);
std::vector<std::vector<size_t>> first_fit_decreasing(std::span<const uint64_t> lengths, uint64_t capacity);

std::string pack_key(std::string_view name);
std::optional<std::string> pack_of_key(std::string_view key);
std::optional<std::string> object_of(std::string_view key);
bool is_lower_hex64(std::string_view s);

}  // namespace brimlo::packs
