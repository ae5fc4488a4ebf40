#include "core/engine/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/util.h"
#include "tests/support/folder_keys.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::download {
namespace {

namespace fs = std::filesystem;
using testing::kTestVaultId;

class DownloadTest : public ::testing::Test {
 protected:
  // Seals a block into the storage and gives its reference.
  manifest::ChunkRef block(std::string_view text) {
    const std::vector<uint8_t> plain(text.begin(), text.end());
    const std::string chunk = chunk_seal::object_name(keys_, plain);
    auto sealed = chunk_seal::seal_chunk(keys_, kTestVaultId, chunk, 0, plain);
    EXPECT_TRUE(sealed.ok());
    const std::string object = hex::encode(crypto::blake3(*sealed));
    EXPECT_TRUE(memory_->put_if_absent(storage::chunk_key(object), *sealed).ok());
    manifest::ChunkRef ref;
    ref.chunk = Id::from_text_unchecked(chunk);
    ref.object = Id::from_text_unchecked(object);
    ref.size = plain.size();
    return ref;
  }

  Status download(const manifest::FileState& file, const fs::path& target, PlaceGuard guard = PlaceGuard::Anything) {
    const Request r{keys_, kTestVaultId, target, file, storages_, nullptr, stats_,
                    freespace::Place::folder("docs"), MinFree(), 0640, guard};
    return download_file(r, counts_);
  }

  static std::string read(const fs::path& p) {
    auto text = env::read_file(p);
    return text.ok() ? *text : "<unreadable>";
  }
  // Whatever a failed download may have left beside the target.
  static size_t entries(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }

  vault::FolderKeys keys_ = testing::folder_keys();
  std::shared_ptr<testing::MemoryStorage> memory_ = std::make_shared<testing::MemoryStorage>("nas");
  testing::FaultStorage storage_{memory_};
  std::vector<fetch::NamedStorage> storages_{{"nas", &storage_}};
  fetch::FetchStats stats_;
  PullReport counts_;
  testing::TempDir dir_;
};

TEST_F(DownloadTest, WritesBlocksInOrderAndFetchesRepeatsOnce) {
  manifest::FileState file;
  file.path = "a/b.txt";
  const auto one = block("first block, ");
  const auto two = block("second block");
  file.chunks = {one, two, one, two, one};
  file.size = 3 * one.size + 2 * two.size;
  file.mtime = 1'600'000'000'123'000'000;
  const fs::path target = dir_.path() / "a" / "b.txt";
  ASSERT_TRUE(download(file, target).ok());

  EXPECT_EQ(read(target), "first block, second blockfirst block, second blockfirst block, ");
  EXPECT_EQ(storage_.calls(testing::StorageOp::GetBounded), 2u);
  EXPECT_EQ(counts_.chunks_downloaded, 2u);
  EXPECT_EQ(counts_.bytes_downloaded, one.size + two.size);
  EXPECT_EQ(counts_.chunks_reused_local, 3u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
  EXPECT_EQ(entries(target.parent_path()), 1u);

  // A file without blocks becomes an empty file, over a read-only one.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  manifest::FileState empty;
  ASSERT_TRUE(download(empty, target).ok());
  EXPECT_EQ(read(target), "");
}

TEST_F(DownloadTest, FailuresLeaveTheTargetAlone) {
  const fs::path target = dir_.path() / "kept.txt";
  ASSERT_TRUE(util::write_atomic(target, std::string_view("mine")).ok());

  manifest::FileState missing;
  missing.chunks = {block("here"), block("gone")};
  ASSERT_TRUE(memory_->remove(storage::chunk_key(missing.chunks[1].object.str())).ok());
  manifest::FileState changed;
  changed.chunks = {block("new content")};
  manifest::FileState broken;
  broken.chunks = {block("short")};
  broken.chunks[0].size = 9;  // recorded longer than the block is

  struct Case {
    const manifest::FileState& file;
    PlaceGuard guard;
    std::string message;
  };
  for (const auto& c : {Case{missing, PlaceGuard::Anything,
                             "chunk " + missing.chunks[1].chunk.str().substr(0, 8) +
                                 " is not available on any readable storage"},
                        Case{changed, PlaceGuard::Absent, "changed while syncing; nothing was overwritten"},
                        Case{broken, PlaceGuard::Anything, ""}}) {
    Status s = download(c.file, target, c.guard);
    ASSERT_FALSE(s.ok());
    if (!c.message.empty()) {
      EXPECT_EQ(s.error().message(), c.message);
    }
    EXPECT_EQ(read(target), "mine");
    EXPECT_EQ(entries(dir_.path()), 1u);
  }
}

TEST_F(DownloadTest, RefusesToWriteThroughALinkedParent) {
  fs::create_directories(dir_.path() / "real");
  fs::create_symlink(dir_.path() / "real", dir_.path() / "link");
  manifest::FileState file;
  file.chunks = {block("x")};
  Status s = download(file, dir_.path() / "link" / "f.txt");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), (dir_.path() / "link").string() + " is a symbolic link; files are not written through links");
  EXPECT_EQ(storage_.calls(testing::StorageOp::GetBounded), 0u);
  EXPECT_EQ(entries(dir_.path() / "real"), 0u);
}

}  // namespace
}  // namespace brimlo::engine::download
