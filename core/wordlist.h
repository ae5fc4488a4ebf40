// The BIP-39 English word list: 2048 lower-case words in their standard order,
// index 0 ("abandon") to 2047 ("zoo"). Fingerprint words and recovery words
// both read it; it is compiled in from core/data/bip39_english.txt.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace brimlo::wordlist {

inline constexpr size_t kWords = 2048;

const std::array<std::string_view, kWords>& english();
// The list as the file holds it: one word a line, each line ending in a line feed.
std::string_view english_text();

}  // namespace brimlo::wordlist
