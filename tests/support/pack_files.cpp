#include "tests/support/pack_files.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/engine/folder_safety.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/packs.h"

namespace brimlo::testing {

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  auto text = env::read_file(p);
  return text.ok() ? *text : "<unreadable>";
}

}  // namespace

std::string noise(size_t n, uint8_t seed) {
  std::string out(n, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ULL * (seed + 1);
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

size_t check_packs(const fs::path& storage) {
  size_t n = 0;
  if (!fs::exists(storage / "packs")) return 0;
  for (const auto& e : fs::recursive_directory_iterator(storage / "packs")) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = read(e.path());
    const std::string hash = hex::encode(crypto::blake3({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    EXPECT_EQ(e.path().filename().string(), hash) << e.path();
    EXPECT_EQ(e.path().parent_path().filename().string(), hash.substr(0, 2));
    EXPECT_TRUE(packs::class_index(bytes.size())) << e.path() << " is " << bytes.size() << " bytes";
    ++n;
  }
  return n;
}

std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == engine::folder_safety::kMarkerFile) continue;
    out[fs::relative(e.path(), dir).generic_string()] = read(e.path());
  }
  return out;
}

}  // namespace brimlo::testing
