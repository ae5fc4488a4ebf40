// Whether a large fetch whose blocks lie on pool disks uses those disks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brimlo::cli {

enum class FromDisks : uint8_t { Ask, Always, Never };

struct FromDisksValue {
  FromDisks value;
  std::string_view name;
  std::string_view help;
};

// The three values in their order, with the names the command line accepts.
std::span<const FromDisksValue> from_disks_values();
std::string_view from_disks_name(FromDisks value);
// Exactly one of the names, in the same case; nothing otherwise.
std::optional<FromDisks> from_disks_named(std::string_view name);

}  // namespace brimlo::cli
