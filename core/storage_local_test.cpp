#include "core/storage_local.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/env/disk_space.h"
#include "core/env/files.h"
#include "tests/support/storage_contract.h"

namespace brimlo {
namespace {

using testing::ContractBackend;
using testing::StorageContract;
using testing::TempDir;

std::unique_ptr<Storage> open_local(const std::filesystem::path& dir) {
  return std::move(LocalDirStorage::make("local", dir / "store")).value();
}

INSTANTIATE_TEST_SUITE_P(LocalDir, StorageContract, ::testing::Values(ContractBackend{"local_dir", open_local}),
                         testing::contract_name);

// The create-only step on a file system without renameat2: link() keeps one winner.
struct LinkMode : ContractBackend {
  LinkMode() {
    name = "local_dir_link";
    open = [](const std::filesystem::path& dir) {
      static env::ScopedNoReplaceMode mode(env::NoReplaceMode::Link);
      return open_local(dir);
    };
  }
};
INSTANTIATE_TEST_SUITE_P(LocalDirLink, StorageContract, ::testing::Values(LinkMode{}), testing::contract_name);

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(LocalDirStorage, DotNamesAreNotObjectsButDotDirectoriesAre) {
  TempDir dir;
  auto s = std::move(LocalDirStorage::make("local", dir.path())).value();
  write_file(dir.path() / "ledger/d/.0001.tmp-0123456789abcdef", "partial");
  write_file(dir.path() / "ledger/d/0001", "whole");
  write_file(dir.path() / ".trash/x", "kept");
  std::filesystem::create_symlink(dir.path() / "ledger/d/0001", dir.path() / "ledger/d/link");
  EXPECT_EQ(*s->list(""), (std::vector<std::string>{".trash/x", "ledger/d/0001"}));
  EXPECT_EQ(*s->list("ledger//d/"), (std::vector<std::string>{"ledger/d/0001"}));
  EXPECT_EQ(*s->list("ledger/d/0001"), (std::vector<std::string>{"ledger/d/0001"})) << "a prefix naming a file";
  EXPECT_EQ(*s->list("ledger/d/00"), std::vector<std::string>{}) << "a prefix ending inside a name";
}

TEST(LocalDirStorage, PutOnADirectoryAnswersFalse) {
  TempDir dir;
  auto s = std::move(LocalDirStorage::make("local", dir.path())).value();
  std::filesystem::create_directories(dir.path() / "packs/ab");
  EXPECT_FALSE(*s->put_if_absent("packs/ab", bytes_of("x")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "packs/ab"));
  EXPECT_FALSE(*s->exists("packs/ab"));
}

TEST(LocalDirStorage, CheckThenRenameFallbackStillRefusesAnExistingKey) {
  env::ScopedNoReplaceMode mode(env::NoReplaceMode::CheckThenRename);
  TempDir dir;
  auto s = std::move(LocalDirStorage::make("local", dir.path())).value();
  EXPECT_TRUE(*s->put_if_absent("a/b", bytes_of("1")));
  EXPECT_FALSE(*s->put_if_absent("a/b", bytes_of("2")));
  EXPECT_EQ(**s->get("a/b"), bytes_of("1"));
  EXPECT_EQ(*s->list("a/"), std::vector<std::string>{"a/b"}) << "no temporary file is left";
}

TEST(LocalDirStorage, LowSpaceStopsChunksAndPacksButNotRecords) {
  TempDir dir;
  auto s = std::move(LocalDirStorage::make("archive", dir.path())).value();
  s->set_min_free(MinFree::percent(500));
  env::ScopedDiskSpace full([](const std::filesystem::path&) { return env::DiskSpace{40, 1000}; });
  for (const char* key : {"chunks/ab/abcd", "packs/ab/abcd"}) {
    auto r = s->put_if_absent(key, bytes_of("x"));
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_TRUE(r.error().has(ErrorKind::LowSpace));
    EXPECT_EQ(r.error().message(), "disk of storage archive has 4 % free, below the 5 % limit; uploads paused");
    EXPECT_FALSE(*s->exists(key));
  }
  EXPECT_TRUE(*s->put_if_absent("ledger/d/0000000000000001-0000.rec", bytes_of("x")));
  s->set_min_free(std::nullopt);
  EXPECT_TRUE(*s->put_if_absent("chunks/ab/abcd", bytes_of("x"))) << "no minimum, no check";
}

TEST(LocalDirStorage, RootThatCannotBeMade) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  auto r = LocalDirStorage::make("local", dir.path() / "file/sub");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "create " + (dir.path() / "file/sub").string());
}

}  // namespace
}  // namespace brimlo
