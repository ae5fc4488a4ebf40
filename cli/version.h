#pragma once

#include <string_view>

#include "core/version.h"

namespace brimlo::cli {

inline constexpr std::string_view kVersion = brimlo::kVersion;

}  // namespace brimlo::cli
