#include "core/engine/folder_state.h"

#include <gtest/gtest.h>

#include "core/util.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

constexpr std::string_view kRequired =
    R"({"files":{},"local_index":{},"last_seen":{},"published_seq":0,"published_hash":""})";

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : json::members(v)) out.emplace_back(k);
  return out;
}

TEST(FolderState, AbsentFileReadsAsTheDefault) {
  testing::TempDir dir;
  auto s = util::read_json_or_default<FolderState>(dir.path() / "state" / "x.json");
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(s.value().published_seq, 0u);
  EXPECT_EQ(s.value().published_hash, "");
  EXPECT_FALSE(s.value().held);
}

TEST(FolderState, RequiredKeysOnlyReadAndWriteBackTheAlwaysWrittenKeys) {
  auto s = FolderState::from_json(json::parse(kRequired).value());
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(keys_of(s.value().to_json()),
            (std::vector<std::string>{"files", "local_index", "last_seen", "published_seq", "published_hash", "pinned",
                                      "thumbs_done", "thumbs_rev", "thumbs_replicated", "accessed", "pending_remote",
                                      "block_cache"}));
  FolderState deferred = s.value();
  deferred.deletions_deferred = true;
  deferred.local_changes["a"] = ChangeKind::Added;
  auto keys = keys_of(deferred.to_json());
  EXPECT_EQ(keys.back(), "deletions_deferred");
  EXPECT_EQ(keys[keys.size() - 2], "local_changes");
}

TEST(FolderState, RoundTripsEveryField) {
  FolderState s;
  s.local_index["a/b"] = LocalIndexEntry{5, 7, std::string(64, 'c'), std::nullopt};
  s.local_index["x"] = LocalIndexEntry{1, 2, "h", fsmeta::FileMeta{.mode = 0644}};
  s.last_seen[Id::from_text_unchecked("00ff")] = 9;
  s.unreadable = {"dir"};
  s.local_names.record("A", "A~1");
  s.held = HeldDeletions{std::nullopt, 10, 3, {"a", "b"}, {}};
  s.local_changes["z"] = ChangeKind::Deleted;
  s.deletions_deferred = true;
  const std::string text = json::pretty(s.to_json());
  auto back = FolderState::from_json(json::parse(text).value());
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(json::pretty(back.value().to_json()), text);
  EXPECT_EQ(text.find("\"meta_seen\""), text.rfind("\"meta_seen\""));  // only the entry that has one
}

TEST(FolderState, RefusesBadFiles) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"files":{},"local_index":{},"last_seen":{},"published_seq":0})", "missing field `published_hash`"},
      {R"({"files":{},"local_index":{},"last_seen":{"nothex":1},"published_seq":0,"published_hash":""})", ""},
      {R"({"files":{},"local_index":{"a":{"size":1,"mtime":2}},"last_seen":{},"published_seq":0,"published_hash":""})",
       "missing field `content_hash`"},
      {R"({"files":{},"local_index":{},"last_seen":{},"published_seq":0,"published_hash":"","local_changes":{"a":"gone"}})",
       ""},
  };
  for (const auto& c : cases) {
    auto s = FolderState::from_json(json::parse(c.text).value());
    ASSERT_FALSE(s.ok()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(s.error().full(), c.error);
    }
  }
}

TEST(FolderState, UnreadableCoversThePathAndEverythingBelow) {
  const std::set<std::string> u = {"a/b"};
  EXPECT_TRUE(unreadable_covers(u, "a/b"));
  EXPECT_TRUE(unreadable_covers(u, "a/b/c"));
  EXPECT_FALSE(unreadable_covers(u, "a/bc"));
  EXPECT_FALSE(unreadable_covers(u, "a"));
  EXPECT_TRUE(unreadable_covers({""}, "anything"));
  EXPECT_FALSE(unreadable_covers({}, ""));
}

}  // namespace
}  // namespace brimlo::engine
