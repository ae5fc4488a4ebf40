#include "core/recovery_kit.h"

#include <fmt/format.h>

#include <iterator>
#include <string>

#include "core/recovery_words.h"

namespace brimlo::recovery {
namespace {

// Room for the whole kit, so the text never moves and leaves a copy behind.
constexpr size_t kKitCapacity = 4096;

// Numbered words, four to a row, three spaces apart.
void append_grid(std::string& out, std::string_view words) {
  size_t n = 0;
  size_t i = 0;
  while (i < words.size()) {
    size_t end = words.find(' ', i);
    if (end == std::string_view::npos) end = words.size();
    if (end > i) {
      ++n;
      if (n % 4 != 1) out += "   ";
      fmt::format_to(std::back_inserter(out), "{:>2}. {}", n, words.substr(i, end - i));
      if (n % 4 == 0) out += '\n';
    }
    i = end + 1;
  }
  if (n % 4 != 0) out += '\n';
}

// One word set with its key check and the blank line after it.
Status append_set(std::string& out, const crypto::SecretKey& key) {
  SecretString hex(key.to_hex());
  SecretString words = BRIMLO_TRY(words_from_key(hex.view()));
  append_grid(out, words.view());
  fmt::format_to(std::back_inserter(out), "Key check: {}\n\n", BRIMLO_TRY(key_check(hex.view())));
  return {};
}

}  // namespace

Result<SecretString> kit_text(std::string_view vault_id, uint32_t epoch, const crypto::SecretKey& vault_key,
                              const std::optional<crypto::SecretKey>& recovery) {
  std::string out;
  out.reserve(kKitCapacity);
  // Wiped on every path; the finished text moves into a secret.
  struct Wipe {
    std::string& s;
    ~Wipe() { secure_wipe(s.data(), s.capacity()); }
  } wipe{out};
  out += "BRIMLO RECOVERY KIT\n";
  fmt::format_to(std::back_inserter(out), "Vault {}\n\n", vault_id);
  fmt::format_to(std::back_inserter(out),
                 "VAULT WORDS (vault key, epoch {}): device names, folder names and the storage ledger, no content.\n",
                 epoch);
  BRIMLO_TRY(append_set(out, vault_key));
  if (recovery) {
    out += "RECOVERY WORDS: with the vault words, every folder's content. Alone they open nothing.\n";
    BRIMLO_TRY(append_set(out, *recovery));
  } else {
    out += "RECOVERY WORDS: NOT ON THIS PRINTOUT. The vault words alone restore no file content.\n";
    out +=
        "Keep the kit that `brimlo init` printed, or print this kit again with the recovery words at hand (`brimlo "
        "recovery kit --recovery-words`, or after `brimlo unlock --with-recovery-key`).\n\n";
  }
  out += "Keep both word sets on paper or metal, in more than one place, never in a photo or a cloud note.\n";
  out += "Removing a device changes the vault words (print a new kit then); the recovery words stay.\n";
  return SecretString(std::string(out));
}

}  // namespace brimlo::recovery
