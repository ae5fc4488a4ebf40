// The BIP-39 English word list: recovery words are drawn from it.
#pragma once

#include <span>
#include <string_view>

namespace brimlo::bip39 {

// The 2,048 words, sorted; a word's index is its 11-bit value.
std::span<const std::string_view> english();
// Binary search in the list.
bool is_english_word(std::string_view word);

}  // namespace brimlo::bip39
