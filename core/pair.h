// Pairing codes: nine decimal digits, shown as 123-456-789.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brimlo::pair {

// The nine digits of a code typed with spaces, hyphens or full stops between
// them. Other characters, a tab among them, are not dropped and so refuse the code.
Result<std::string> normalize(std::string_view code);

}  // namespace brimlo::pair
