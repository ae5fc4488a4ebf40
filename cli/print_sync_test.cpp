#include "cli/print_sync.h"

#include <gtest/gtest.h>

#include "cli/print_folder.h"

#include "cli/print.h"

namespace brimlo::cli::sync_print {
namespace {

std::vector<std::string> paths(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= n; ++i) out.push_back("p" + std::to_string(i));
  return out;
}

TEST(SyncPrint, KeptAsideAndDebugForms) {
  EXPECT_EQ(kept_aside_text({}), "");
  EXPECT_EQ(kept_aside_text({"a.txt"}), " (1 file moved to kept-aside/ in the device directory or put back: a.txt)");
  EXPECT_EQ(kept_aside_text(paths(6)),
            " (6 files moved to kept-aside/ in the device directory or put back: p1, p2, p3, p4, p5, ...)");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a\"b\\", "t\tn\n\x01", "café"}), R"(["a\"b\\", "t\tn\n\u{1}", "café"])");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(12), "Some(12)");
}

TEST(SyncPrint, RoleNotes) {
  engine::PullReport pull;
  engine::PushReport push;
  EXPECT_EQ(role_notes(pull, nullptr), "");
  EXPECT_EQ(role_notes(pull, &push), "");
  push.read_only = true;
  EXPECT_EQ(role_notes(pull, &push), "; read-only: your changes were not published");
  pull.kept_aside = {"a"};
  push.kept_aside = {"b"};
  pull.writes_refused = {"Ann", "Bob"};
  EXPECT_EQ(role_notes(pull, &push),
            "; read-only: your changes were not published (2 files moved to kept-aside/ in the device directory or "
            "put back: a, b); not taken from read-only members: Ann, Bob");
  // Without a push only what the pull set aside makes the read-only note.
  EXPECT_EQ(role_notes(pull, nullptr),
            "; read-only: your changes were not published (1 file moved to kept-aside/ in the device directory or "
            "put back: a); not taken from read-only members: Ann, Bob");
}

TEST(SyncPrint, PushAndPullLines) {
  engine::PushReport push;
  push.folder = "Docs";
  push.files_scanned = 5;
  push.files_changed = 2;
  push.chunks_uploaded = 3;
  push.bytes_uploaded = 123456;
  EXPECT_EQ(push_text(push), "Docs: scanned 5, changed 2, uploaded 3 chunks (123456 bytes), manifest None");
  push.manifest_seq = 12;
  push.files_unreadable = 1;
  EXPECT_EQ(push_text(push), "Docs: scanned 5, changed 2, uploaded 3 chunks (123456 bytes), manifest Some(12), 1 unreadable");
  push.read_only = true;
  EXPECT_EQ(push_text(push), "Docs: read-only: your changes were not published");

  engine::PullReport pull;
  pull.folder = "Docs";
  pull.manifests_applied = 1;
  pull.files_updated = 2;
  pull.chunks_downloaded = 4;
  EXPECT_EQ(pull_text(pull),
            "Docs: 1 manifests, 2 updated, 0 deleted, 0 conflicts, 4 chunks downloaded; unavailable: []; forked: []");
  pull.files_unavailable = {"x.bin"};
  pull.disks_needed = {"Disk A", "Disk B"};
  pull.renamed_locally = {"README"};
  EXPECT_EQ(pull_text(pull),
            "Docs: 1 manifests, 2 updated, 0 deleted, 0 conflicts, 4 chunks downloaded; unavailable: [\"x.bin\"]; "
            "forked: []; attach disk Disk A, Disk B; kept under another name here because the disk ignores case: "
            "README");
}

TEST(SyncPrint, SyncRowsTextAndJson) {
  EXPECT_EQ(*render(false, sync_json({}), [](const json::Value&) { return sync_text({}); }), "");
  EXPECT_EQ(*render(true, sync_json({}), [](const json::Value&) { return sync_text({}); }), "[]");

  SyncRow plain;
  plain.pull.folder = "Docs";
  plain.pull.files_updated = 1;
  plain.push.files_changed = 2;
  plain.push.chunks_uploaded = 3;
  plain.push.storages_unavailable = {"s3"};
  SyncRow reader;
  reader.pull.folder = "Shared";
  reader.push.read_only = true;
  SyncRow paused;
  paused.pull.folder = "Photos";
  paused.pull.files_updated = 9;  // never shown for a paused folder
  paused.paused = engine::folder_safety::FolderPaused{"Photos", {}, "the folder marker is missing", "/x"};
  const std::vector<SyncRow> rows = {plain, reader, paused};
  EXPECT_EQ(sync_text(rows),
            "Docs: pulled 1 updated/0 deleted/0 conflicts, pushed 2 changed/3 chunks; not written to s3\n"
            "Shared: pulled 0 updated/0 deleted/0 conflicts, pushed 0 changed/0 chunks; read-only: your changes were "
            "not published\n"
            "Photos: PAUSED: the folder marker is missing");
  const json::Value v = sync_json(rows);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].size(), 2u);
  EXPECT_EQ(v[0][0], plain.pull.to_json());
  EXPECT_EQ(v[0][1], plain.push.to_json());
  EXPECT_FALSE(v[0][0].contains("paused"));
  EXPECT_EQ(v[2][0]["paused"]["message"], "the folder marker is missing");
}

}  // namespace
}  // namespace brimlo::cli::sync_print
