#include "core/storage.h"

#include <gtest/gtest.h>

#include "tests/support/memory_storage.h"
#include "tests/support/storage_contract.h"

namespace brimlo {
namespace {

using testing::ContractBackend;
using testing::StorageContract;

INSTANTIATE_TEST_SUITE_P(Memory, StorageContract,
                         ::testing::Values(ContractBackend{
                             "memory", [](const std::filesystem::path&) { return std::make_unique<testing::MemoryStorage>(); },
                             false}),
                         testing::contract_name);

TEST(Storage, SizeBoundByKind) {
  struct Case {
    const char* key;
    uint64_t bound;
  } cases[] = {
      {"manifests/f/d/0000000000000001-0000.rec", 34'603'008},
      {"chunks/ab/x.rec", 34'603'008},  // a record name wins over the chunk prefix
      {"chunks/ab/abcd", 16'777'280},
      {"packs/ab/abcd", 268'435'456},
      {"ledger/d/view", 268'435'456},
      {"xchunks/ab", 268'435'456},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::size_bound(c.key), c.bound) << c.key;
}

TEST(Storage, TooLargeIsFoundUnderContext) {
  Error e = storage::too_large("chunks/ab/abcd", 20, 10);
  EXPECT_EQ(e.message(), "chunks/ab/abcd is 20 bytes, more than the 10 bytes an object of that kind may have; not read");
  e.context("fetch record").context("pull");
  EXPECT_TRUE(e.has(ErrorKind::TooLarge));
}

TEST(Storage, KeyRule) {
  for (const char* ok : {"a/b.txt", "chunks/ab/abcd", "vault/x/0000000000000001-0000.rec", "caf\xc3\xa9/x", ".hidden/a"})
    EXPECT_TRUE(storage::validate_key(ok).ok()) << ok;
  for (const char* bad : {"", "/a", "a/", "a//b", "a/./b", "a/../b", "..", "a\\b", "a:b", "a\tb", "a\x7f", "a/CON",
                          "a/con.txt", "a/LPT9", "a/COM\xc2\xb9", "a/CONIN$", "a/b.", "a/b ", "a/b?", "a/<b>", "a/b|c",
                          "a/\"b\""})
    EXPECT_EQ(storage::validate_key(bad).error().message(), "invalid object key " + storage::quote(bad)) << bad;
  EXPECT_TRUE(storage::validate_key("a/COM0").ok());
  EXPECT_TRUE(storage::validate_key(std::string(4096, 'a')).ok());
  EXPECT_FALSE(storage::validate_key(std::string(4097, 'a')).ok());
  EXPECT_EQ(storage::quote("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\u{1}\"");
}

TEST(Storage, ListingPrefixesStayUnderTheRoot) {
  for (const char* ok : {"", "chunks/", "ledger/d/", "a:b/", "x/.../"}) EXPECT_TRUE(storage::validate_prefix(ok).ok()) << ok;
  for (std::string_view bad : std::initializer_list<std::string_view>{"../", "a/../", "..", "/etc/", std::string_view("a\0/", 3)})
    EXPECT_EQ(storage::validate_prefix(bad).error().message(), "invalid object key " + storage::quote(bad));
}

TEST(Storage, ChunkKeysAndRanges) {
  EXPECT_EQ(storage::chunk_key("abcd"), "chunks/ab/abcd");
  EXPECT_EQ(storage::chunk_key("a"), "chunks/a/a");
  EXPECT_EQ(storage::chunk_key("ab"), "chunks/ab/ab");
  EXPECT_EQ(storage::chunk_key("a\xc3\xa9x"), "chunks/a\xc3\xa9x/a\xc3\xa9x") << "two bytes would split the character";
  Bytes obj{1, 2, 3, 4};
  EXPECT_EQ(storage::cut_range(obj, 1, 2), (Bytes{2, 3}));
  EXPECT_EQ(storage::cut_range(obj, 3, UINT64_MAX), (Bytes{4}));
  EXPECT_EQ(storage::cut_range(obj, 9, 1), Bytes{});
}

}  // namespace
}  // namespace brimlo
