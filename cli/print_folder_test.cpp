#include "cli/print_folder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/engine/file_list.h"
#include "core/fsmeta.h"

namespace brimlo::cli {
namespace {

TEST(KeptAsideText, CountsNamesAndCutsAfterFive) {
  EXPECT_EQ(kept_aside_text({}), "");
  EXPECT_EQ(kept_aside_text({"a.txt"}), " (1 file moved to kept-aside/ in the device directory or put back: a.txt)");
  EXPECT_EQ(kept_aside_text({"a", "b", "c", "d", "e", "f", "g"}),
            " (7 files moved to kept-aside/ in the device directory or put back: a, b, c, d, e, ...)");
}

engine::FileEntry entry(std::string path, uint64_t size, std::string state, bool pinned = false,
                        std::optional<std::string> link = std::nullopt) {
  engine::FileEntry e;
  e.path = std::move(path);
  e.size = size;
  e.state = std::move(state);
  e.pinned = pinned;
  if (link) {
    e.meta.emplace();
    e.meta->symlink = std::move(link);
  }
  return e;
}

TEST(FileListText, ColumnsLinksPinsAndEscapes) {
  struct Case {
    engine::FileEntry file;
    std::string line;
  };
  const std::vector<Case> cases = {
      {entry("a.txt", 5, "local"), "local                 5 a.txt"},
      {entry("b", 12345678901, "awaiting_import", true), "awaiting_import 12345678901 b (pinned)"},
      {entry("l", 3, "local", false, "/etc/x"), "local                 3 l -> /etc/x (absolute)"},
      {entry("m", 3, "placeholder", false, "../x"), "placeholder           3 m -> ../x"},
      {entry("two\nlines", 1, "missing"), "missing               1 two\\u{a}lines"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_list_text({c.file}), c.line);
  EXPECT_EQ(file_list_text({}), "");
  EXPECT_EQ(file_list_text({cases[0].file, cases[0].file}), cases[0].line + "\n" + cases[0].line);
}

TEST(FolderListText, QuotesNamesAndShowsFoldersNotAttached) {
  json::Value here = {{"id", "f1"}, {"name", "My \"best\""}, {"path", "/home/me/best"}};
  json::Value away = {{"id", "f2"}, {"name", "Away"}, {"path", nullptr}};
  EXPECT_EQ(folder_list_text({here, away}), "f1 \"My \\\"best\\\"\" /home/me/best\nf2 \"Away\" (not attached)");
}

TEST(MetaSettingsText, FourLines) {
  fsmeta::MetaSettings s;
  s.xattrs = false;
  EXPECT_EQ(meta_settings_text(s), "permissions on\nsymlinks on\nxattrs off\nownership off");
}

TEST(FolderSafetyView, FirstLineAloneAndFiftyHeldPathsAtMost) {
  json::Value plain = {{"folder", "Docs"},
                       {"mode", "normal"},
                       {"deletion_guard", {{"enabled", false}, {"percent", 50u}, {"min_files", 100u}, {"max_files", 1000u}}},
                       {"held_paths", json::Value::array()},
                       {"local_changes", json::Value::array()},
                       {"remote_not_applied", json::Value::array()}};
  EXPECT_EQ(folder_safety_view(plain), "Docs: mode normal; deletions are held when off");

  json::Value busy = {{"folder", "Docs"}, {"mode", 7}, {"paused", {{"message", "Docs is paused"}}}};
  json::Value held = json::Value::array();
  for (int i = 0; i < 51; ++i) held.push_back(fmt::format("p{}", i));
  busy["held_paths"] = held;
  busy["local_changes"] = json::Value::array({{{"kind", "modified"}, {"path", "a"}}});
  busy["remote_not_applied"] = json::Value::array({{{"kind", "deleted"}, {"path", "b"}}, {{"path", "c"}}});
  const std::string text = folder_safety_view(busy);
  EXPECT_TRUE(text.starts_with("Docs: mode normal; deletions are held when \nPAUSED: Docs is paused\nheld deletions (51):\n  p0\n"))
      << text;
  EXPECT_NE(text.find("  p49\n  ... and 1 more\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("p50"), std::string::npos);
  EXPECT_TRUE(text.ends_with("local changes not published (1):\n  modified  a\nremote changes not applied here (2):\n"
                             "  deleted   b\n            c"))
      << text;
}

// Counts are read only as unsigned numbers, as JSON answers carry them.
TEST(FolderSafetyLines, NoneForAQuietFolderAndOneForEachConcern) {
  EXPECT_EQ(folder_safety_lines({{"name", "Docs"}, {"mode", "normal"}, {"local_changes", 0u}}), "");
  json::Value loud = {{"name", "Docs"},
                      {"mode", "send-only"},
                      {"paused", {{"message", "held"}}},
                      {"remote_not_applied", 2u},
                      {"local_changes", 3u}};
  EXPECT_EQ(folder_safety_lines(loud),
            "  mode: send-only\n  PAUSED: held\n"
            "  2 remote changes not applied here (`brimlo folder override Docs` makes every device match this one)\n"
            "  3 local changes not published (`brimlo folder revert Docs` restores the vault's versions)\n");
}

}  // namespace
}  // namespace brimlo::cli
