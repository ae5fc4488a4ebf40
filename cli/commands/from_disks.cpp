#include "cli/commands/from_disks.h"

#include <array>

namespace brimlo::cli {

namespace {

constexpr std::array<FromDisksValue, 3> kValues = {{
    {FromDisks::Ask, "ask", "Propose the disks when the plan recommends them and ask"},
    {FromDisks::Always, "always", "Use the disks whenever they hold blocks, without asking first"},
    {FromDisks::Never, "never", "Never: the network only (as before)"},
}};

}  // namespace

std::span<const FromDisksValue> from_disks_values() { return kValues; }

std::string_view from_disks_name(FromDisks value) {
  for (const auto& v : kValues)
    if (v.value == value) return v.name;
  return kValues.front().name;
}

std::optional<FromDisks> from_disks_named(std::string_view name) {
  for (const auto& v : kValues)
    if (v.name == name) return v.value;
  return std::nullopt;
}

}  // namespace brimlo::cli
