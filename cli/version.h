#pragma once

#include <string_view>

namespace brimlo::cli {

inline constexpr std::string_view kVersion = "0.0.1-alpha.17";

}  // namespace brimlo::cli
