#include "core/vault/folder_mount.h"

#include <gtest/gtest.h>

namespace brimlo::vault {
namespace {

Result<FolderMount> read(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  return FolderMount::from_json(*j);
}

std::string written(const FolderMount& m) { return json::compact(*m.to_json()); }

TEST(FolderMount, DefaultsAndOmissions) {
  auto m = read(R"({"path": "/f", "folder_id": "ab", "deletion_guard": null, "min_free": null, "newer": 1})");
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_FALSE(m->selective);
  EXPECT_EQ(m->mode, FolderMode::Normal);
  EXPECT_FALSE(m->deletion_guard.has_value());
  EXPECT_EQ(m->guard(), (DeletionGuard{true, 50, 100, 1000}));
  EXPECT_EQ(m->meta, fsmeta::MetaSettings{});
  EXPECT_EQ(written(*m), R"({"folder_id":"ab","path":"/f","selective":false,"encrypted":false})");

  m->mode = FolderMode::SendOnly;
  EXPECT_EQ(written(*m), R"({"folder_id":"ab","path":"/f","selective":false,"encrypted":false,"mode":"send-only"})");
  m->mode = FolderMode::Normal;
  m->meta.ownership = true;
  EXPECT_EQ(written(*m), R"({"folder_id":"ab","path":"/f","selective":false,"encrypted":false,)"
                         R"("meta":{"permissions":true,"symlinks":true,"xattrs":true,"ownership":true}})");

  // Positional forms: trailing fields may be left out.
  m = read(R"(["ab", "/f", true, false, {"receive-only": null}, [true, 10, 1, 2]])");
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_TRUE(m->selective);
  EXPECT_EQ(m->mode, FolderMode::ReceiveOnly);
  EXPECT_EQ(m->deletion_guard->percent, 10u);

  m->path = std::string("/f\xff");
  EXPECT_EQ(m->to_json().error().full(), "path contains invalid UTF-8 characters");
}

TEST(FolderMount, ReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({})", "missing field `folder_id`"},
      {R"({"folder_id": "ab"})", "missing field `path`"},
      {R"(["ab"])", "invalid length 1, expected struct FolderMount with 9 elements"},
      {R"("ab")", "invalid type: string \"ab\", expected struct FolderMount"},
      {R"({"folder_id": "ab", "path": "/f", "mode": "Send-Only"})",
       "unknown variant `Send-Only`, expected one of `normal`, `send-only`, `receive-only`"},
      {R"({"folder_id": "ab", "path": "/f", "mode": {"normal": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"folder_id": "ab", "path": "/f", "path": "/g"})", "duplicate field `path`"},
      {R"({"folder_id": "ab", "path": "/f", "deletion_guard": {"enabled": true, "min_files": 1}})",
       "missing field `percent`"},
      {R"({"folder_id": "ab", "path": "/f", "deletion_guard": [50, 1, 2]})",
       "invalid length 3, expected struct DeletionGuard with 4 elements"},
      {R"({"folder_id": "ab", "path": "/f", "meta": null})", "invalid type: null, expected struct MetaSettings"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full(), c.error) << c.text;
  }
}

TEST(FolderMount, GuardDescriptions) {
  auto guard = DeletionGuard::from_json(*json::parse(R"({"percent": 50, "min_files": 100, "max_files": 1000})"));
  ASSERT_TRUE(guard.ok());
  EXPECT_TRUE(guard->enabled);
  EXPECT_EQ(guard->describe(), "more than 50 % and more than 100 files, or more than 1000 files");
  EXPECT_EQ((DeletionGuard{true, 100, 5, 1000}).describe(), "more than 1000 files");
  EXPECT_EQ((DeletionGuard{true, 30, 10, 0}).describe(), "more than 30 % and more than 10 files");
  EXPECT_EQ((DeletionGuard{true, 100, 10, 0}).describe(), "off");
  EXPECT_EQ((DeletionGuard{false, 50, 100, 1000}).describe(), "off");
}

TEST(FolderMount, ModesAsUsersTypeThem) {
  struct Case {
    std::string_view text;
    FolderMode mode;
  } cases[] = {
      {"  Send_Only ", FolderMode::SendOnly}, {"SEND", FolderMode::SendOnly},
      {"send", FolderMode::SendOnly},         {"send_receive", FolderMode::Normal},
      {"Receive", FolderMode::ReceiveOnly},   {"normal", FolderMode::Normal},
  };
  for (const auto& c : cases) {
    auto m = folder_mode_from_str(c.text);
    ASSERT_TRUE(m.ok()) << c.text;
    EXPECT_EQ(*m, c.mode) << c.text;
  }
  EXPECT_EQ(folder_mode_from_str(" pull_Only").error().full(),
            "unknown folder mode pull-only: use normal, send-only or receive-only");
  EXPECT_EQ(to_text(FolderMode::ReceiveOnly), "receive-only");
}

}  // namespace
}  // namespace brimlo::vault
