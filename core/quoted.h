// The quoted form of a text in messages that must show exactly which name was
// meant: between double quotes, with a backslash before a quote or backslash,
// \t \r \n \0 for those controls and \u{hex} for other unprintable characters.
#pragma once

#include <string>
#include <string_view>

namespace brimlo {

std::string quoted(std::string_view text);

}  // namespace brimlo
