#include "core/manifest.h"

#include <gtest/gtest.h>

namespace brimlo::manifest {
namespace {

Id id(std::string text) { return Id::from_text_unchecked(std::move(text)); }

VersionVector vv(std::initializer_list<std::pair<const char*, uint64_t>> entries) {
  VersionVector out;
  for (const auto& [d, n] : entries) out[id(d)] = n;
  return out;
}

FileState state(VersionVector v, std::string hash = "aa", uint64_t clock = 1, std::string by = "d1") {
  FileState s;
  s.path = "f";
  s.version = std::move(v);
  s.content_hash = std::move(hash);
  s.modified_clock = clock;
  s.modified_by = id(std::move(by));
  return s;
}

TEST(VersionVector, CompareAndMax) {
  struct Case {
    VersionVector a, b;
    VectorOrder want;
  } cases[] = {
      {vv({{"a", 1}}), vv({{"a", 1}}), VectorOrder::Equal},
      {vv({{"a", 1}, {"b", 0}}), vv({{"a", 1}}), VectorOrder::Equal},  // an explicit 0 is a missing device
      {vv({}), vv({}), VectorOrder::Equal},
      {vv({{"a", 2}}), vv({{"a", 1}}), VectorOrder::Newer},
      {vv({{"a", 1}, {"b", 1}}), vv({{"a", 1}}), VectorOrder::Newer},
      {vv({{"a", 1}}), vv({{"a", 1}, {"b", 1}}), VectorOrder::Older},
      {vv({{"a", 2}}), vv({{"b", 1}}), VectorOrder::Concurrent},
      {vv({{"a", 2}, {"b", 1}}), vv({{"a", 1}, {"b", 2}}), VectorOrder::Concurrent},
  };
  for (const auto& c : cases) EXPECT_EQ(compare(c.a, c.b), c.want);
  EXPECT_EQ(vv_max(vv({{"a", 2}, {"b", 1}}), vv({{"b", 5}, {"c", 1}})), vv({{"a", 2}, {"b", 5}, {"c", 1}}));
}

TEST(Merge, OrderedVectorsKeepOrTake) {
  FileState local = state(vv({{"a", 1}}), "x");
  EXPECT_EQ(merge(std::nullopt, local).type, MergeOutcome::Type::TakeRemote);
  // Equal vectors keep the local state even when everything else differs.
  FileState other = state(vv({{"a", 1}}), "y", 9, "zz");
  other.deleted = true;
  EXPECT_EQ(merge(local, other).type, MergeOutcome::Type::KeepLocal);
  EXPECT_EQ(merge(local, state(vv({}))).type, MergeOutcome::Type::KeepLocal);
  EXPECT_EQ(merge(local, state(vv({{"a", 2}}))).type, MergeOutcome::Type::TakeRemote);
}

TEST(Merge, ConcurrentStates) {
  const VersionVector lv = vv({{"a", 2}}), rv = vv({{"b", 3}}), both = vv({{"a", 2}, {"b", 3}});
  // A live file beats a deletion, whichever side it is on.
  for (bool local_deleted : {true, false}) {
    FileState l = state(lv, "x", 50), r = state(rv, "y", 1);
    (local_deleted ? l : r).deleted = true;
    auto m = merge(l, r);
    ASSERT_EQ(m.type, MergeOutcome::Type::Merged);
    EXPECT_FALSE(m.state->deleted);
    EXPECT_EQ(m.state->content_hash, local_deleted ? "y" : "x");
    EXPECT_EQ(m.state->version, both);
    EXPECT_FALSE(m.conflict);
  }
  struct Case {
    uint64_t lclock;
    std::string lby;
    uint64_t rclock;
    std::string rby;
    bool remote_wins;
  } cases[] = {
      {5, "d1", 4, "d9", false},  // clock first
      {4, "d9", 5, "d1", true},
      {5, "d2", 5, "d1", false},  // then device id by bytes
      {5, "d1", 5, "d1x", true},  // a proper prefix is smaller
      {5, "d1", 5, "d1", true},   // a full tie goes to the remote side
  };
  for (const auto& c : cases) {
    FileState l = state(lv, "x", c.lclock, c.lby), r = state(rv, "y", c.rclock, c.rby);
    auto m = merge(l, r);
    ASSERT_EQ(m.type, MergeOutcome::Type::Merged);
    EXPECT_EQ(m.state->content_hash, c.remote_wins ? "y" : "x");
    EXPECT_EQ(m.state->version, both);
    ASSERT_TRUE(m.conflict);
    EXPECT_EQ(m.conflict->content_hash, c.remote_wins ? "x" : "y");
    EXPECT_EQ(m.conflict->version, c.remote_wins ? lv : rv);  // the loser keeps its own vector
  }
}

TEST(Merge, SameContentDifferentMetadata) {
  FileState l = state(vv({{"a", 2}}), "x", 3, "d1"), r = state(vv({{"b", 3}}), "x", 7, "d2");
  // Same content and metadata: the local side, merged vector, no conflict.
  auto m = merge(l, r);
  ASSERT_EQ(m.type, MergeOutcome::Type::Merged);
  EXPECT_EQ(m.state->modified_by, id("d1"));
  EXPECT_FALSE(m.conflict);
  // Different metadata: the later change, still without a conflict.
  l.meta = fsmeta::FileMeta{};
  m = merge(l, r);
  EXPECT_EQ(m.state->modified_by, id("d2"));
  EXPECT_EQ(m.state->version, vv({{"a", 2}, {"b", 3}}));
  EXPECT_FALSE(m.conflict);
}

TEST(ConflictPath, Names) {
  FileState s;
  s.modified_by = id("a1b2c3d4e5f6");
  s.modified_clock = 17;
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"docs/report.pdf", "docs/report.conflict-a1b2c3d4-17.pdf"},
      {".profile", ".profile.conflict-a1b2c3d4-17"},
      {"notes", "notes.conflict-a1b2c3d4-17"},
      {"a.tar.gz", "a.tar.conflict-a1b2c3d4-17.gz"},
      {"memo.", "memo.conflict-a1b2c3d4-17."},
      {"v1.2/notes", "v1.2/notes.conflict-a1b2c3d4-17"},
      {"d/.hidden", "d/.hidden.conflict-a1b2c3d4-17"},
  };
  for (const auto& c : cases) EXPECT_EQ(conflict_path(c.path, s), c.want) << c.path;
  s.modified_by = id("ab");
  EXPECT_EQ(conflict_path("x.txt", s), "x.conflict-ab-17.txt");
  s.modified_by = id("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4");  // nine "ä"
  EXPECT_EQ(conflict_path("x", s), "x.conflict-\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4-17");
}

TEST(FileStateJson, ReadsWritesAndRefuses) {
  const std::string text =
      R"({"path":"a","version":{"ff":2,"0a":1},"deleted":false,"size":3,"mtime":-1,"content_hash":"",)"
      R"("chunks":[{"chunk":"c","object":"o","size":3,"epoch":0}],"modified_by":"0a","modified_clock":4,"extra":1})";
  auto s = FileState::from_json(*json::parse(text));
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_FALSE(s->meta);
  EXPECT_EQ(s->chunking, 0);
  EXPECT_EQ(s->version.begin()->first, id("0a"));
  // Keys in ascending order, no meta or chunking, epoch 0 left out.
  EXPECT_EQ(json::compact(s->to_json()),
            R"({"path":"a","version":{"0a":1,"ff":2},"deleted":false,"size":3,"mtime":-1,"content_hash":"",)"
            R"("chunks":[{"chunk":"c","object":"o","size":3}],"modified_by":"0a","modified_clock":4})");
  s->meta = fsmeta::FileMeta{};
  s->chunking = 2;
  s->chunks[0].epoch = 5;
  auto back = FileState::from_json(s->to_json());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *s);

  auto without = [&](std::string key) {
    json::Value v = s->to_json();
    v.erase(key);
    return FileState::from_json(v);
  };
  EXPECT_EQ(without("version").error().full(), "missing field `version`");
  EXPECT_EQ(without("modified_clock").error().full(), "missing field `modified_clock`");
  EXPECT_TRUE(without("meta").ok());
  auto dup = FileState::from_json(*json::parse(R"({"path":"a","path":"b"})"));
  EXPECT_EQ(dup.error().full(), "duplicate field `path`");
  auto nullmeta = s->to_json();
  nullmeta["meta"] = nullptr;
  EXPECT_FALSE(FileState::from_json(nullmeta)->meta);
}

TEST(FilesHash, PinnedText) {
  Manifest empty;
  EXPECT_EQ(empty.files_hash(), "6e46dd10defc9b56c29a6ec56b508c21f54c08192194e4df25bf36f0c9c3c279");  // BLAKE3("{}")

  // Checked against Python's json.dumps (same key order, ',' ':' separators,
  // ensure_ascii off) piped to b3sum.
  Manifest m;
  FileState a;
  a.path = "a/\xc3\xa4 \"q\"\\\n\x1f.txt";
  a.version = vv({{"ff", UINT64_MAX}, {"0a", 3}});
  a.size = 10;
  a.mtime = -5;
  a.content_hash = std::string(64, 'a');
  for (size_t i = 1; i < 64; i += 2) a.content_hash[i] = 'b';
  a.chunks = {{id(std::string(64, '1')), id(std::string(64, '2')), 10, 2},
              {id(std::string(64, '3')), id(std::string(64, '4')), 0, 0}};
  a.modified_by = id("0a");
  a.modified_clock = 7;
  a.meta = fsmeta::FileMeta{1, 0644, std::nullopt, std::map<std::string, std::string>{},
                            fsmeta::Owner{501, 20, "me", std::nullopt}};
  a.chunking = 1;
  FileState b;
  b.path = "b";
  b.deleted = true;
  m.files[a.path] = a;
  m.files[b.path] = b;
  EXPECT_EQ(m.files_hash(), "24802edf3a596901767b2de7a042f3e514312c784470c5b93fb4b1d5018f3881");
}

TEST(Recency, NewestFirstThenPath) {
  std::vector<FileState> list(4);
  const std::pair<const char*, int64_t> rows[] = {{"b", 1}, {"a", 1}, {"z", -3}, {"c", 9}};
  for (size_t i = 0; i < 4; ++i) list[i].path = rows[i].first, list[i].mtime = rows[i].second;
  sort_by_recency(list);
  std::string order;
  for (const auto& s : list) order += s.path;
  EXPECT_EQ(order, "cabz");
}

}  // namespace
}  // namespace brimlo::manifest
