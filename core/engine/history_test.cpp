#include "core/engine/history.h"

#include "core/engine/trash_settings.h"
#include "core/vault/keyring.h"

#include <gtest/gtest.h>

namespace brimlo::engine {
namespace {

constexpr int64_t kNow = 1'000'000'000;  // a Sunday, 01:46:40 UTC

TEST(History, AgesAtTheTierBoundaries) {
  // One version alone wins every bucket it is in: only its age decides.
  struct Case {
    int64_t age;
    uint32_t days;
    bool kept;
  };
  for (const Case& c : {Case{3599, 1, true}, Case{3600, 1, true}, Case{-50, 1, true}, Case{86399, 1, true},
                        Case{86400, 1, false}, Case{86400, 0, false}, Case{86399, 0, true},
                        Case{5 * 86400, 5, false}, Case{5 * 86400 - 1, 5, true}})
    EXPECT_EQ(history_kept({{kNow - c.age, 1, "a"}}, kNow, c.days), std::vector<bool>{c.kept}) << c.age;
  EXPECT_TRUE(history_kept({}, kNow, 30).empty());
}

TEST(History, EachBucketKeepsItsLatestVersion) {
  const int64_t midnight = kNow - kNow % 86400;
  // At 11:20, versions of 10:50 and 10:05: the older one loses its clock hour to the younger.
  const int64_t at = midnight + 11 * 3600 + 20 * 60;
  EXPECT_EQ(history_kept({{midnight + 10 * 3600 + 50 * 60, 1, "a"}, {midnight + 10 * 3600 + 5 * 60, 2, "b"}}, at, 30),
            (std::vector<bool>{true, false}));
  // Same time: the greater clock wins; same clock: the greater id.
  const int64_t t = kNow - 2 * 3600;
  EXPECT_EQ(history_kept({{t, 1, "z"}, {t, 2, "a"}}, kNow, 30), (std::vector<bool>{false, true}));
  EXPECT_EQ(history_kept({{t, 2, "a"}, {t, 2, "b"}}, kNow, 30), (std::vector<bool>{false, true}));
  // Ages of exactly a day and 30 days are judged by the daily and the weekly buckets.
  const int64_t day = kNow - kNow % 86400;
  EXPECT_EQ(history_kept({{day, 1, "a"}, {day + 3600, 1, "b"}}, day + 86400, 90), (std::vector<bool>{false, true}));
  const int64_t thursday = (kNow / 604800) * 604800;  // weeks start on Thursdays
  EXPECT_EQ(history_kept({{thursday, 1, "a"}, {thursday + 86400, 1, "b"}}, thursday + 2592000, 90),
            (std::vector<bool>{false, true}));
  EXPECT_EQ(history_kept({{thursday, 1, "a"}, {thursday + 86400, 1, "b"}}, thursday + 2591999, 90),
            (std::vector<bool>{true, true}));
}

TEST(History, DaysForAFolder) {
  EXPECT_EQ(history_days_for(90, std::nullopt), 90u);
  EXPECT_EQ(history_days_for(90, 0u), std::nullopt);
  EXPECT_EQ(history_days_for(0, 7u), 7u);
  EXPECT_EQ(history_days_for(0, std::nullopt), std::nullopt);
  EXPECT_EQ(history_days_for(9999, std::nullopt), 3650u);
}

TEST(History, ChangesTheSettingsOrRefusesWithTheCommandsTexts) {
  vault::Keyring keyring;
  vault::FolderRecord docs;
  docs.folder_id = Id::from_text_unchecked("abcdef01234567890000000000000001");
  docs.name = "Docs";
  keyring.folders.emplace(docs.folder_id, docs);
  const std::string id = docs.folder_id.str();
  struct Case {
    HistoryChange change;
    std::string error;  // empty: applied
    uint32_t vault_days;
    std::optional<uint32_t> folder_days;
  };
  TrashSettings start;
  start.history_days = 90;
  start.folder_history[id] = 7;
  const std::vector<Case> cases = {
      {{.days = 5, .folder = std::nullopt, .off = true}, "give either --days or --off", 90, 7},
      {{.days = 3651}, "the history keeps versions at most 3650 days", 90, 7},
      {{.days = 3650}, "", 3650, 7},
      {{.days = 0}, "use --off to keep no versions", 90, 7},
      {{}, "give --days or --off", 90, 7},
      {{.off = true}, "", 0, 7},
      {{.days = 3, .folder = "Nope"}, "unknown folder Nope", 90, 7},
      {{.folder = "Docs"}, "give --days or --off with --folder", 90, 7},
      {{.folder = "Docs", .off = true}, "", 90, 0},
      {{.days = 0, .folder = id}, "", 90, std::nullopt},
      {{.days = 30, .folder = "Docs"}, "", 90, 30},
  };
  for (const Case& c : cases) {
    TrashSettings s = start;
    Status st = history_apply(s, keyring, c.change);
    EXPECT_EQ(st.ok() ? "" : st.error().full(), c.error);
    EXPECT_EQ(s.history_days, c.vault_days);
    auto it = s.folder_history.find(id);
    EXPECT_EQ(it == s.folder_history.end() ? std::nullopt : std::optional(it->second), c.folder_days) << c.error;
  }
}

}  // namespace
}  // namespace brimlo::engine
