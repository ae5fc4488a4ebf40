#include "core/engine/block_cache/block_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/pool_files.h"
#include "core/storage.h"
#include "tests/support/folder_keys.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::block_cache {
namespace {

namespace fs = std::filesystem;
using testing::kTestVaultId;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string name_of(std::span<const uint8_t> bytes) { return hex::encode(crypto::blake3(bytes)); }

// A sealed chunk of `plain` under the test folder's keys.
struct Block {
  manifest::ChunkRef ref;
  std::vector<uint8_t> sealed;
};
Block seal(const vault::FolderKeys& keys, std::string_view text) {
  const auto plain = bytes_of(text);
  const std::string chunk = chunk_seal::object_name(keys, plain);
  auto sealed = chunk_seal::seal_chunk(keys, kTestVaultId, chunk, 0, plain).value();
  return {{Id::from_text_unchecked(chunk), Id::from_text_unchecked(name_of(sealed)), plain.size(), 0},
          std::move(sealed)};
}

TEST(BlockCache, StoresOnceReadsOnlyValidAndReplacesADamagedCopy) {
  testing::TempDir dir;
  const auto sealed = bytes_of("sealed object bytes");
  const std::string name = name_of(sealed);
  const fs::path path = cache_path(dir.path(), name);
  EXPECT_EQ(path, dir.path() / "chunks" / name.substr(0, 2) / name);
  EXPECT_FALSE(cache_has(dir.path(), name));

  ASSERT_TRUE(put_cached(dir.path(), name, sealed).ok());
  EXPECT_EQ(cached_object(dir.path(), name), sealed);
  struct stat before {};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(put_cached(dir.path(), name, sealed).ok());
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a valid object is never rewritten";

  std::ofstream(path, std::ios::trunc) << "damaged";
  EXPECT_FALSE(cached_object(dir.path(), name));
  EXPECT_FALSE(cache_has(dir.path(), name)) << "a damaged copy counts as absent";
  ASSERT_TRUE(put_cached(dir.path(), name, sealed).ok());
  EXPECT_EQ(cached_object(dir.path(), name), sealed) << "the damaged copy was replaced";
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path().filename(), name) << "no temporary file stays";
}

TEST(BlockCache, FetchTriesStoragesInOrderAndStopsAtARealError) {
  const auto sealed = bytes_of("an object");
  const std::string name = name_of(sealed);
  const std::string key = storage::chunk_key(name);
  const Error disk = PoolError::needs_disk("Disk A", "d1", "the drawer").error();
  const Error broken("connection reset");
  enum Copy { Good, Wrong, Absent, NeedsDisk, Broken };
  struct Case {
    std::vector<Copy> storages;
    std::string want;  // source name, or the error's message
  };
  const std::vector<Case> cases = {
      {{Absent, Wrong, Good}, "s2"},
      {{NeedsDisk, Good}, "s1"},
      {{Broken, Good}, "connection reset"},
      {{NeedsDisk, Absent, NeedsDisk}, disk.message()},
      {{Absent, Wrong}, fmt::format("chunk {} is not available on any readable storage", name.substr(0, 8))},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<testing::FaultStorage>> kept;
    std::vector<fetch::NamedStorage> named;
    for (size_t i = 0; i < c.storages.size(); ++i) {
      auto inner = std::make_shared<testing::MemoryStorage>();
      if (c.storages[i] == Good) (void)inner->put_if_absent(key, sealed);
      if (c.storages[i] == Wrong) (void)inner->put_if_absent(key, bytes_of("other"));
      auto s = std::make_shared<testing::FaultStorage>(inner);
      if (c.storages[i] == NeedsDisk) s->set_fault([&](auto, auto) { return std::optional(disk); });
      if (c.storages[i] == Broken) s->set_fault([&](auto, auto) { return std::optional(broken); });
      kept.push_back(s);
      named.push_back({"s" + std::to_string(i), s.get()});
    }
    auto got = fetch_object(nullptr, name, named);
    if (got.ok()) {
      EXPECT_EQ(got->source, c.want);
      EXPECT_EQ(got->bytes, sealed);
    } else {
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

struct CacheWorld {
  testing::TempDir dir;
  vault::FolderKeys keys = testing::folder_keys();
  testing::MemoryStorage nas{"nas"};
  std::vector<fetch::NamedStorage> storages{{"nas", &nas}};
  std::vector<ledger::Event> events;
  CacheJob job{dir.path() / "block-cache", keys, std::string(kTestVaultId), Id::from_text_unchecked(std::string(testing::kTestFolderId)),
               "Photos"};

  CacheWorld() {
    job.storages = storages;
    job.add_event = [this](ledger::Event e) { events.push_back(std::move(e)); };
  }
  manifest::FileState file(const std::string& path, std::initializer_list<std::string_view> blocks, int64_t mtime = 1) {
    manifest::FileState f;
    f.path = path;
    f.mtime = mtime;
    for (auto text : blocks) {
      Block b = seal(keys, text);
      (void)nas.put_if_absent(storage::chunk_key(b.ref.object.str()), b.sealed);
      f.chunks.push_back(b.ref);
      f.size += b.ref.size;
    }
    f.content_hash = f.chunks.empty() ? "" : f.chunks[0].chunk.str();
    return f;
  }
  std::vector<std::string> event_chunks() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::get<ledger::ChunkOnDevice>(e).chunk.str());
    return out;
  }
};

TEST(BlockCache, CachingAFileFetchesOnlyWhatIsMissing) {
  CacheWorld w;
  const auto f = w.file("a.jpg", {"first block", "second block"});
  PullReport report;
  ASSERT_TRUE(cache_file(w.job, f, report).ok());
  EXPECT_EQ(report.chunks_downloaded, 2u);
  EXPECT_EQ(report.bytes_downloaded, f.size);
  EXPECT_EQ(report.chunks_from_peers, 0u);
  ASSERT_EQ(w.events.size(), 2u);
  EXPECT_EQ(std::get<ledger::ChunkOnDevice>(w.events[0]),
            (ledger::ChunkOnDevice{w.job.folder_id, f.chunks[0].chunk, f.chunks[0].object.str(), f.chunks[0].size}));
  for (const auto& c : f.chunks) EXPECT_TRUE(cache_has(w.job.dir, c.object.str()));

  PullReport again;
  ASSERT_TRUE(cache_file(w.job, f, again).ok());
  EXPECT_EQ(again.chunks_downloaded, 0u);
  EXPECT_EQ(w.events.size(), 2u) << "nothing new, no event";

  // An object that does not open under the folder's keys is not kept.
  auto foreign = w.file("b.jpg", {"foreign"});
  const Block other = seal(testing::folder_keys('2'), "foreign");
  foreign.chunks[0].object = other.ref.object;
  (void)w.nas.put_if_absent(storage::chunk_key(other.ref.object.str()), other.sealed);
  EXPECT_FALSE(cache_file(w.job, foreign, again).ok());
  EXPECT_FALSE(cache_has(w.job.dir, other.ref.object.str()));
}

TEST(BlockCache, FillingAFolderTakesWantedFilesNewestFirstAndGoesOnAfterFailures) {
  CacheWorld w;
  FolderState state;
  auto add = [&](manifest::FileState f) { state.files[f.path] = f; };
  add(w.file("b.txt", {"b"}, 5));
  add(w.file("a.txt", {"a"}, 5));
  add(w.file("new.txt", {"new"}, 9));
  add(w.file("held.txt", {"held"}, 7));
  state.local_index["held.txt"] = {};
  add(w.file("pending.txt", {"pending"}, 7));
  state.pending_remote["pending.txt"] = state.files["pending.txt"];
  auto gone = w.file("gone.txt", {"gone"}, 8);
  gone.deleted = true;
  add(gone);
  auto lost = w.file("lost.txt", {"lost"}, 6);
  lost.chunks[0].object = Id::from_text_unchecked(std::string(64, 'e'));
  add(lost);

  PullReport report;
  cache_wanted(w.job, false, state, report);
  EXPECT_EQ(w.event_chunks(), (std::vector<std::string>{state.files["new.txt"].chunks[0].chunk.str(),
                                                        state.files["a.txt"].chunks[0].chunk.str(),
                                                        state.files["b.txt"].chunks[0].chunk.str()}));
  EXPECT_EQ(state.local_index.at("a.txt"),
            (LocalIndexEntry{1, 5, state.files["a.txt"].content_hash, std::nullopt}));
  ASSERT_EQ(report.files_unavailable.size(), 1u);
  EXPECT_TRUE(report.files_unavailable[0].starts_with("lost.txt: chunk eeeeeeee is not available"));
  EXPECT_FALSE(state.local_index.contains("pending.txt"));

  // Selective: only pinned files; low space is reported per place and every candidate is still tried.
  CacheWorld s;
  FolderState sel;
  sel.files["x"] = s.file("x", {"x"});
  sel.files["y"] = s.file("y", {"y"});
  sel.files["z"] = s.file("z", {"z"});
  sel.pinned = {"x", "z"};
  s.job.min_free = MinFree::bytes(uint64_t(1) << 62);
  PullReport low;
  cache_wanted(s.job, true, sel, low);
  EXPECT_EQ(low.files_waiting_for_space, 2u);
  EXPECT_EQ(low.low_space, (std::vector<std::string>{"folder Photos"}));
  s.job.min_free = MinFree();
  cache_wanted(s.job, true, sel, low);
  EXPECT_TRUE(sel.local_index.contains("x") && sel.local_index.contains("z"));
  EXPECT_FALSE(sel.local_index.contains("y"));
}

}  // namespace
}  // namespace brimlo::engine::block_cache
