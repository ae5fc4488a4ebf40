// The program's version number, as `--version` prints it and as the device
// reports it to others.
#pragma once

#include <string_view>

namespace brimlo {

inline constexpr std::string_view kVersion = "0.0.1-alpha.17";

}  // namespace brimlo
