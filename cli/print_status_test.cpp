#include "cli/print_status.h"

#include <gtest/gtest.h>

#include "cli/print_folder.h"

#include "core/engine/ledger_recovery.h"

namespace brimlo::cli::status_print {
namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(FsckText, CountsRepairsAndLedger) {
  engine::FsckReport r;
  r.chunks_referenced = 10;
  r.chunks_with_storage_copy = 10;
  r.ledger_health = engine::LedgerHealth{}.to_json();
  EXPECT_EQ(fsck_text(r),
            "referenced 10 | with storage copy 10 | missing [] | corrupt [] | repairs queued 0 | cold skipped []");

  r.chunks_missing = {"Docs/a"};
  r.repairs_queued = 2;
  r.storages_skipped_cold = {"vault"};
  engine::LedgerHealth fenced;
  fenced.state = "fenced";
  r.ledger_health = fenced.to_json();
  EXPECT_EQ(fsck_text(r), "referenced 10 | with storage copy 10 | missing [\"Docs/a\"] | corrupt [] | repairs queued 2 "
                          "| cold skipped [\"vault\"]\nledger: " +
                              fenced.describe());

  // The pack check's text; the repair counts end its last section's line.
  engine::Fsck3Report f3;
  f3.blocks = {4, 3, 0, 1};
  for (int i = 0; i < 22; ++i)
    f3.missing_copies.push_back({std::string(64, static_cast<char>('a' + i % 6)), "s1", "not listed"});
  f3.damaged_files.push_back({std::string(32, '1'), std::string(32, '2'), "sub/a.bin"});
  r.format3 = f3;
  r.ledger_health = engine::LedgerHealth{}.to_json();
  const std::string text = fsck_text(r);
  EXPECT_TRUE(text.starts_with("verified now 0 | missing 22 | wrong length 0 | corrupt 0 | orphans 0 | blocks "
                               "referenced 4 | live 3 | only marked 0 | missing 1 | damaged files 1 | forked []\n"
                               "pack missing on a storage (22):\n  aaaaaaaaaaaa on s1: not listed\n"))
      << text;
  EXPECT_NE(text.find("\n  ... and 2 more\nfile damaged (block missing) (1):\n  sub/a.bin (folder 111111111111, "
                      "device 222222222222) | repairs queued 2 | cold skipped [\"vault\"]"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("cold skipped [\"vault\"]"));
}

TEST(StatusText, EngineReport) {
  engine::StatusReport r;
  r.vault_id = "v1";
  r.device_id = "0123456789abcdef0123456789abcdef";
  r.device_name = "laptop";
  r.lamport = 7;
  r.ledger_batches = 2;
  r.devices = {{"b", "phone"}, {"a", "laptop"}};
  r.storages = parse(R"([{"kind":"local-dir","name":"disk"},{"kind":"s3","name":"cloud"}])");
  EXPECT_EQ(status_text(r, {}),
            "vault v1 device laptop (01234567) format 3 lamport 7 batches 2\ndevices: laptop, phone\n"
            "storages: disk, cloud\nledger: ok");

  engine::FolderStatus f;
  f.folder_id = "fedcba9876543210fedcba9876543210";
  f.name = "Docs";
  f.files = 3;
  f.bytes = 1500;
  f.counts.chunks = 4;
  f.counts.chunks_without_storage_copy = 1;
  f.paused = parse(R"({"message":"the folder marker is missing"})");
  f.local_changes = 2;
  r.folders.push_back(f);
  f.name = "Away";
  f.path = "/home/me/away";
  f.paused.reset();
  f.local_changes = 0;
  r.folders.push_back(f);
  r.forked_devices = {"phone"};
  EXPECT_EQ(status_text(r, {"move: 1 job", ""}),
            "vault v1 device laptop (01234567) format 3 lamport 7 batches 2\ndevices: laptop, phone\n"
            "storages: disk, cloud\n"
            "folder Docs (fedcba98): 3 files, 1500 bytes, 4 chunks, 1 without storage copy, 0 verified elsewhere, at "
            "(not attached)\n"
            "  PAUSED: the folder marker is missing\n"
            "  2 local changes not published (`brimlo folder revert Docs` restores the vault's versions)\n"
            "folder Away (fedcba98): 3 files, 1500 bytes, 4 chunks, 1 without storage copy, 0 verified elsewhere, at "
            "/home/me/away\n"
            "WARNING forked devices: [\"phone\"]\nledger: ok\nmove: 1 job");
}

TEST(StatusView, Ago) {
  const int64_t now = 1'000'000;
  const std::pair<int64_t, std::string> cases[] = {
      {89, "just now"},        {90, "2 min ago"},  {5399, "90 min ago"},  {5400, "2 h ago"},
      {129599, "36 h ago"},    {129600, "1 days ago"}, {-50, "just now"}, {3 * 86400 + 5, "3 days ago"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(ago(now - d, now), want) << d;
}

TEST(StatusView, ServiceLine) {
  const int64_t now = 10'000;
  struct Case {
    bool running;
    std::optional<std::string> service, state;
    std::string want;
  };
  const Case cases[] = {
      {false, R"({"paused":true})", std::nullopt, "background service: not running"},
      {true, std::nullopt, std::nullopt, "background service: running (pid 42)"},
      {true, std::nullopt, R"({"unlocked":false})",
       "background service: running (pid 42)\n  LOCKED: give the passphrase to any brimlo command, or `brimlo "
       "service remember`"},
      {true, "{}", R"({"unlocked":true})", "background service: running (pid 42)\n  no sync yet"},
      {true, R"({"last_sync_utc":9000.5,"last_result":"ok"})", R"({"unlocked":"no"})",
       "background service: running (pid 42)\n  no sync yet"},
      {true, R"({"last_sync_utc":18446744073709551615})", std::nullopt,
       "background service: running (pid 42)\n  no sync yet"},
      {true,
       R"({"paused":true,"last_sync_utc":9000,"last_result":"ok","last_error":"s3 down","next_sync_utc":100,)"
       R"("auto_verify_text":"","repair_text":"repair idle"})",
       std::nullopt,
       "background service: running (pid 42)\n  paused\n  last sync 17 min ago (ok)\n  last error: s3 down\n  next "
       "in 0 s\n  \n  repair idle"},
      {true, R"({"last_sync_utc":9990,"last_result":"","next_sync_utc":10060})", std::nullopt,
       "background service: running (pid 42)\n  last sync just now\n  next in 60 s"},
  };
  for (const Case& c : cases) {
    auto service = c.service ? std::optional(parse(*c.service)) : std::nullopt;
    auto state = c.state ? std::optional(parse(*c.state)) : std::nullopt;
    EXPECT_EQ(service_line(c.running, 42, service, state, now), c.want) << c.want;
  }
}

TEST(StatusView, FromTheServicesAnswer) {
  EXPECT_EQ(status_from_value(parse(R"({"vault_id":"v"})")),
            "vault v device  () format 0 lamport 0 batches 0\ndevices: \nstorages:");
  engine::LedgerHealth health;
  json::Value v = parse(R"({
    "vault_id": "v1", "device_id": "ééééééééééé", "device_name": "laptop", "format_version": 3,
    "lamport": -4, "ledger_batches": 2,
    "devices": {"b": "phone", "a": "laptop", "c": 5},
    "storages": [{"name": "disk"}, 7, {"name": 3}],
    "credentials_to_rotate": [1, "cloud"],
    "folders": [3, {"name": "Docs", "folder_id": "abc", "files": 2, "bytes": 10, "path": "/d", "mode": "send-only",
                    "remote_not_applied": 1}],
    "recovery_warnings": ["write down the recovery words", 4]
  })");
  v["ledger_health"] = health.to_json();
  EXPECT_EQ(status_from_value(v),
            "vault v1 device laptop (éééééééé) format 3 lamport 0 batches 2\ndevices: laptop, phone\n"
            "storages: disk\n"
            "replace storage credentials after a device was removed: cloud (`brimlo storage mark-rotated <name>`)\n"
            "folder  (): 0 files, 0 bytes, 0 chunks, 0 without storage copy, 0 verified elsewhere, at (not attached)\n"
            "folder Docs (abc): 2 files, 10 bytes, 0 chunks, 0 without storage copy, 0 verified elsewhere, at /d\n"
            "  mode: send-only\n"
            "  1 remote changes not applied here (`brimlo folder override Docs` makes every device match this one)\n"
            "ledger: ok\nwarning: write down the recovery words");
  EXPECT_EQ(folder_safety_lines(parse(R"({"name":"Docs","mode":"normal","remote_not_applied":0})")), "");
}

TEST(StatusView, SortedKeys) {
  EXPECT_EQ(json::compact(sorted_keys(parse(R"({"b":1,"a":[{"d":1,"c":2}]})"))), R"({"a":[{"c":2,"d":1}],"b":1})");
}

}  // namespace
}  // namespace brimlo::cli::status_print
