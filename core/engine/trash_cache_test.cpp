#include "core/engine/trash_cache.h"

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/trash3_io.h"
#include "core/trash3/writer.h"
#include "core/util.h"
#include "tests/support/engine_home.h"
#include "tests/support/log_capture.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;

const std::string kFolder = "00112233445566778899aabbccddeeff";
const std::string kDevice = "ffeeddccbbaa99887766554433221100";
const std::string kHash = std::string(64, 'a');

manifest::ChunkRef chunk(uint64_t size) {
  return manifest::ChunkRef{Id::from_text_unchecked(std::string(64, 'b')), Id::from_text_unchecked(std::string(64, 'c')),
                            size, 0};
}

TrashEntry entry(std::string path, uint64_t clock, std::vector<uint64_t> chunk_sizes) {
  TrashEntry e;
  e.id = engine::trash::entry_id(kFolder, path, kDevice, clock);
  e.path = std::move(path);
  for (uint64_t s : chunk_sizes) {
    e.chunks.push_back(chunk(s));
    e.size += s;
  }
  e.content_hash = kHash;
  e.deleted_utc = 100;
  e.deleted_by = kDevice;
  e.clock = clock;
  return e;
}

TEST(TrashCache, MissingEmptyAndDamagedFiles) {
  testing::TempDir dir;
  const Id folder = Id::from_text_unchecked(kFolder);
  const fs::path path = Engine::trash_cache_path(dir.path(), folder);
  EXPECT_EQ(path, dir.path() / "state" / "trash" / (kFolder + ".json"));
  TrashCache empty = Engine::load_trash_cache(dir.path(), folder);
  EXPECT_EQ(empty, TrashCache{});
  EXPECT_EQ(empty.published_utc, 0);
  EXPECT_FALSE(empty.writer3);

  fs::create_directories(path.parent_path());
  ASSERT_TRUE(util::write_atomic(path, std::string_view("{}")).ok());
  EXPECT_EQ(Engine::load_trash_cache(dir.path(), folder), TrashCache{});
  EXPECT_TRUE(fs::exists(path)) << "a readable file stays";

  // A damaged file (here an entry without its clock) is set aside, not left to be overwritten.
  for (const std::string& damaged : {std::string("not json"),
                                    std::string(R"({"own":[{"id":"x","path":"a","size":0,"mtime":0,)"
                                                R"("content_hash":"","chunks":[],"deleted_utc":0,"deleted_by":"d"}]})")}) {
    ASSERT_TRUE(util::write_atomic(path, damaged).ok());
    testing::CapturedLog log;
    EXPECT_EQ(Engine::load_trash_cache(dir.path(), folder), TrashCache{});
    EXPECT_FALSE(fs::exists(path));
    bool kept = false;
    for (const auto& f : fs::directory_iterator(path.parent_path()))
      if (f.path().filename().string().starts_with(kFolder + ".json.damaged-")) {
        kept = true;
        fs::remove(f.path());
      }
    EXPECT_TRUE(kept) << damaged;
    const auto warnings = log.messages(log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u) << damaged;
    EXPECT_NE(warnings[0].find("set aside"), std::string::npos) << warnings[0];
  }
}

TEST(TrashCache, RoundTripOmitsUnknownAuthorAndAbsentWriter) {
  testing::TempDir dir;
  const Id folder = Id::from_text_unchecked(kFolder);
  TrashCache cache;
  cache.own.push_back(entry("a.txt", 1, {3}));
  TrashEntry authored = entry("b.txt", 2, {});
  authored.author = Id::from_text_unchecked(kDevice);
  cache.own_versions.push_back(authored);
  cache.own_removed["r"] = TrashRemoval{5, kDevice, true, 4, 0};
  cache.queued = {"q"};
  ASSERT_TRUE(Engine::save_trash_cache(dir.path(), folder, cache).ok());
  auto raw = util::read_json<json::Value>(Engine::trash_cache_path(dir.path(), folder));
  ASSERT_TRUE(raw.ok());
  EXPECT_FALSE((*raw)["own"][0].contains("author"));
  EXPECT_FALSE(raw->contains("writer3"));
  EXPECT_TRUE(raw->contains("remote3")) << "every other field is written";
  EXPECT_EQ(Engine::load_trash_cache(dir.path(), folder), cache);

  // A removal without `lamport` reads as 0.
  auto removal = TrashRemoval::from_json(json::Value::parse(R"({"utc":1,"by":"d","restored":false,"deleted_utc":0})"));
  ASSERT_TRUE(removal.ok());
  EXPECT_EQ(removal->lamport, 0u);
}

TEST(TrashRules, EntryIdsAndValidity) {
  EXPECT_EQ(engine::trash::entry_id(kFolder, "a", kDevice, 1), engine::trash::entry_id(kFolder, "a", kDevice, 1));
  EXPECT_NE(engine::trash::entry_id(kFolder, "a", kDevice, 1), engine::trash::entry_id(kFolder, "a", kDevice, 2));
  EXPECT_EQ(engine::trash::entry_id("XYZ", "a", kDevice, 1), "");
  EXPECT_EQ(engine::trash::entry_id(kFolder, "a", kDevice, 1).size(), 32u);

  struct Case {
    const char* what;
    TrashEntry e;
    bool valid;
  };
  TrashEntry other_device = entry("a", 1, {5});
  other_device.deleted_by = kFolder;
  TrashEntry wrong_id = entry("a", 1, {5});
  wrong_id.clock = 2;
  TrashEntry size_off = entry("a", 1, {5});
  size_off.size = 6;
  TrashEntry no_chunks = entry("a", 1, {});
  TrashEntry no_chunks_sized = no_chunks;
  no_chunks_sized.size = 1;
  const Case cases[] = {
      {"good", entry("a", 1, {5, 16'777'216}), true},
      {"another writer", other_device, false},
      {"id does not recompute", wrong_id, false},
      {"bad path", entry("../a", 1, {5}), false},
      {"empty chunk", entry("a", 1, {0}), false},
      {"chunk too large", entry("a", 1, {16'777'217}), false},
      {"sizes differ", size_off, false},
      {"empty file", no_chunks, true},
      {"sized without chunks", no_chunks_sized, false},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::trash::entry_valid(c.e, kFolder, kDevice), c.valid) << c.what;
}

TEST(TrashRules, RestoredNames) {
  struct Case {
    const char* path;
    uint32_t n;
    const char* want;
  } cases[] = {
      {"docs/report.pdf", 1, "docs/report (restored).pdf"},
      {"docs/report.pdf", 0, "docs/report (restored).pdf"},
      {"docs/report.pdf", 3, "docs/report (restored 3).pdf"},
      {".profile", 1, ".profile (restored)"},
      {"a/archive.tar.gz", 2, "a/archive.tar (restored 2).gz"},
      {"README", 1, "README (restored)"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::trash::restored_name(c.path, c.n), c.want) << c.path;
}

TEST(Trash3Io, EntriesConvertBothWaysAndRefuseBadNames) {
  TrashEntry e = entry("a.txt", 7, {3, 4});
  e.author = Id::from_text_unchecked(kFolder);
  auto bin = engine::trash3_io::entry_to(e);
  ASSERT_TRUE(bin.ok()) << bin.error().full();
  EXPECT_TRUE(bin->validate(*record::parse_id16(kFolder), *record::parse_id16(kDevice)).ok());
  EXPECT_EQ(engine::trash3_io::entry_from3(*bin), e);

  TrashEntry bad_chunk = e;
  bad_chunk.chunks[0].chunk = Id::from_text_unchecked("abc");
  EXPECT_FALSE(engine::trash3_io::entry_to(bad_chunk).ok());
  TrashEntry bad_device = e;
  bad_device.deleted_by = "XYZ";
  EXPECT_EQ(engine::trash3_io::entry_to(bad_device).error().full(), "id XYZ is not 16 bytes of hex");
  // The entry id and content hash are read leniently.
  TrashEntry odd = e;
  odd.content_hash = "12zz" + std::string(60, '0');
  odd.id = "short";
  auto lenient = engine::trash3_io::entry_to(odd);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient->content_hash[0], 0x12);
  EXPECT_EQ(lenient->content_hash[1], 0);
  EXPECT_EQ(lenient->id, record::Id16{});
}

TEST(Trash3Io, WriterStateRoundTrips) {
  trash3::TrashWriter w;
  w.folder = *record::parse_id16(kFolder);
  w.device = *record::parse_id16(kDevice);
  w.seq = 4;
  w.base_seq = 1;
  w.base_bytes = 900;
  w.delta_bytes = 30;
  w.hash[0] = 0xab;
  w.force_base = true;
  auto bin = engine::trash3_io::entry_to(entry("a", 1, {2}));
  ASSERT_TRUE(bin.ok());
  w.snapshot.entries.emplace(bin->id, *bin);
  w.snapshot.removals.emplace(bin->id, trash3::Removal{bin->id, 5, true, 4, 3});
  const auto state = engine::trash3_io::Writer3::of(w);
  auto back = engine::trash3_io::Writer3::from_json(state.to_json());
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, state);
  const trash3::TrashWriter again = back->writer(w.folder, w.device);
  EXPECT_EQ(again.snapshot, w.snapshot);
  EXPECT_EQ(again.hash, w.hash);
  EXPECT_EQ(again.seq, 4u);
  EXPECT_TRUE(again.force_base);
  auto missing = engine::trash3_io::Writer3::from_json(json::Value::parse(R"({"seq":1})"));
  EXPECT_EQ(missing.error().full(), "missing field `base_seq`");
  auto applied = engine::trash3_io::Applied3::from_json(json::Value::array());
  EXPECT_FALSE(applied.ok());
  // A hash of another length is all zero.
  engine::trash3_io::Writer3 odd = state;
  odd.hash = "ab";
  EXPECT_EQ(odd.writer(w.folder, w.device).hash, crypto::Hash32{});
}

manifest::FileState file(std::string path, std::string hash, bool deleted = false) {
  manifest::FileState f;
  f.path = std::move(path);
  f.content_hash = std::move(hash);
  f.deleted = deleted;
  f.size = 3;
  f.chunks = {chunk(3)};
  f.modified_by = Id::from_text_unchecked(kFolder);
  return f;
}

TEST(TrashRecordDeletions, OnlyLostContentBecomesEntries) {
  testing::EngineHome h;
  Engine e = h.open();
  vault::FolderRecord folder;
  folder.folder_id = Id::from_text_unchecked(kFolder);
  const fs::path path = Engine::trash_cache_path(e.home(), folder.folder_id);
  engine::FolderState state;
  state.files["moved/to"] = file("moved/to", "h1");
  state.files["gone"] = file("gone", "h2", true);

  ASSERT_TRUE(e.trash_record_deletions(folder, state, {}).ok());
  vault::FolderRecord backup = folder;
  backup.backup = vault::BackupInfo{};
  ASSERT_TRUE(e.trash_record_deletions(backup, state, {{file("gone", "h2"), 9}}).ok());
  EXPECT_FALSE(fs::exists(path)) << "nothing recorded, nothing written";
  // A move, and a row that was already a deletion mark, make no entry.
  ASSERT_TRUE(e.trash_record_deletions(folder, state, {{file("moved/from", "h1"), 5}, {file("x", "h3", true), 6}}).ok());
  EXPECT_FALSE(fs::exists(path));

  ASSERT_TRUE(e.trash_record_deletions(folder, state, {{file("gone", "h2"), 7}, {file("twin", "h2"), 8},
                                                       {file("other", "h4"), 9}})
                  .ok());
  const TrashCache cache = Engine::load_trash_cache(e.home(), folder.folder_id);
  ASSERT_EQ(cache.own.size(), 3u);
  const std::string me = e.local_vault().device_id.str();
  EXPECT_EQ(cache.own[0].id, engine::trash::entry_id(kFolder, "gone", me, 7));
  EXPECT_NE(cache.own[0].id, cache.own[1].id);
  EXPECT_EQ(cache.own[0].deleted_utc, cache.own[2].deleted_utc);
  EXPECT_EQ(cache.own[0].deleted_by, me);
  EXPECT_EQ(cache.own[0].author, Id::from_text_unchecked(kFolder));
  EXPECT_EQ(cache.own[0].chunks.size(), 1u);
  EXPECT_TRUE(engine::trash::entry_valid(cache.own[2], kFolder, me));
}

}  // namespace
}  // namespace brimlo
