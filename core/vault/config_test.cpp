#include "core/vault/config.h"

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace brimlo::vault {
namespace {

// What saving the default record writes.
constexpr std::string_view kDefault = R"({
  "storages": [],
  "folders": [],
  "p2p": {
    "enabled": true,
    "port": 17893,
    "public_addrs": [],
    "stun": [
      "stun.l.google.com:19302",
      "stun1.l.google.com:19302",
      "stun.cloudflare.com:3478"
    ],
    "user_disabled": false,
    "port_mapping": true,
    "rendezvous": "https://rendezvous.brimlo.invalid/rv"
  },
  "verify": {
    "enabled": true,
    "interval_hours": 24,
    "max_bytes": 268435456,
    "max_blocks": 2000,
    "reverify_days": 30
  },
  "scrub": {
    "enabled": true,
    "interval_hours": 24,
    "scrub_days": 90,
    "max_local_bytes": 2147483648,
    "max_remote_bytes": 1073741824
  },
  "disk_fetch": {
    "threshold_bytes": 2147483648,
    "overhead_secs": 120,
    "link_mbit_per_sec": 100.0,
    "disk_mb_per_sec": 120.0
  },
  "disk_suggest": {
    "notify_overdue": true
  }
})";

// Every section set, every storage kind, every folder mode.
constexpr std::string_view kFull = R"({
  "storages": [
    {
      "kind": "local-dir",
      "name": "attic",
      "path": "/Volumes/Attic/Brimlo",
      "cold": false,
      "carrier": true,
      "place": "office",
      "min_free": "2.5%"
    },
    {
      "kind": "s3",
      "name": "bucket",
      "endpoint": "https://objects.example.net",
      "region": "us-east-2",
      "bucket": "family",
      "prefix": "",
      "access_key_id": "KEY1",
      "secret_ref": "",
      "path_style": false,
      "storage_class": "GLACIER",
      "cold": true,
      "place": ""
    },
    {
      "kind": "rclone",
      "name": "drive",
      "remote": "gdrive:Brimlo",
      "cold": false,
      "place": "cloud"
    },
    {
      "kind": "pool",
      "name": "disks",
      "place": "home",
      "reserve_percent": 5,
      "min_reserve_bytes": 2147483648,
      "disks": [],
      "scan_roots": [],
      "verify_after_days": 180
    }
  ],
  "folders": [
    {
      "folder_id": "00112233445566778899aabbccddeeff",
      "path": "/Users/ana/Fotos é",
      "selective": true,
      "encrypted": false
    },
    {
      "folder_id": "0123456789abcdef0123456789abcdef",
      "path": "/Users/ana/Out",
      "selective": false,
      "encrypted": true,
      "mode": "send-only",
      "deletion_guard": {
        "enabled": false,
        "percent": 30,
        "min_files": 10,
        "max_files": 0
      },
      "ignore_local": [
        "*.tmp",
        "build/"
      ],
      "meta": {
        "permissions": true,
        "symlinks": false,
        "xattrs": true,
        "ownership": true
      },
      "min_free": "10000000000"
    },
    {
      "folder_id": "fedcba9876543210fedcba9876543210",
      "path": "/Users/ana/In",
      "selective": false,
      "encrypted": false,
      "mode": "receive-only",
      "min_free": "5%"
    }
  ],
  "p2p": {
    "enabled": false,
    "port": 0,
    "public_addrs": [
      "203.0.113.7:17893",
      "[2001:db8::1]:4000"
    ],
    "stun": [],
    "user_disabled": true,
    "port_mapping": false,
    "rendezvous": null
  },
  "verify": {
    "enabled": false,
    "interval_hours": 12,
    "max_bytes": 1,
    "max_blocks": 2,
    "reverify_days": 3
  },
  "scrub": {
    "enabled": true,
    "interval_hours": 48,
    "scrub_days": 30,
    "max_local_bytes": 10,
    "max_remote_bytes": 20,
    "cold": [
      "bucket",
      "drive"
    ]
  },
  "prices": {
    "bucket": {
      "storage_per_gb_month": 0.004,
      "egress_per_gb": 0.09,
      "retrieval_per_gb": 2.0,
      "minimum_storage_days": 90,
      "currency": "USD",
      "source": "user"
    },
    "drive": {
      "currency": "",
      "source": ""
    }
  },
  "carrier_for": {
    "attic": [
      "0123456789abcdef0123456789abcdef",
      "fedcba9876543210fedcba9876543210"
    ]
  },
  "credential_rotation": [
    "bucket",
    "drive"
  ],
  "backups": [
    {
      "folder_id": "aaaabbbbccccddddeeeeffff00001111",
      "path": "/Users/ana/Documents",
      "schedule": {
        "every_hours": 24
      },
      "retention_days": 30,
      "last_taken_utc": 1700000000,
      "last_seq": 7,
      "stopped": false,
      "take_now": true
    },
    {
      "folder_id": "aaaabbbbccccddddeeeeffff00002222",
      "path": "/Users/ana/Mail",
      "schedule": "manual",
      "retention_days": 365,
      "last_taken_utc": 0,
      "last_seq": 0,
      "stopped": true,
      "take_now": false
    }
  ],
  "restic": {
    "root": "/Users/ana/Mirror",
    "repository": "sftp:backup@host:/srv/restic",
    "password": {
      "command": "security find-generic-password -w -s restic"
    },
    "env_file": "/Users/ana/.restic-env",
    "binary": "/opt/homebrew/bin/restic",
    "folders": {
      "named": [
        "Fotos",
        "Out"
      ]
    },
    "include_shared": true,
    "include_strongroom": false,
    "keep": {
      "daily": 1,
      "weekly": 2,
      "monthly": 3
    },
    "check_every_days": 14,
    "check_subset": "10%",
    "schedule": "manual",
    "vault_short": "a1b2c3d4",
    "host": "ana-mac",
    "created_utc": -5
  },
  "disk_fetch": {
    "threshold_bytes": 1073741824,
    "overhead_secs": 60,
    "link_mbit_per_sec": 12.5,
    "disk_mb_per_sec": 80.0
  },
  "verify_parallelism": {
    "attic": "auto",
    "bucket": 4,
    "drive": "sequential"
  },
  "thumbnails": {
    "hwaccel": "off"
  },
  "disk_suggest": {
    "notify_overdue": false
  },
  "storage_settings": {
    "bucket": {
      "quota_bytes": 1000,
      "drain": {
        "phase": "draining",
        "started_utc": 100,
        "driver": "0123456789abcdef0123456789abcdef",
        "remove_when_empty": true,
        "budget_bytes_per_day": 5000,
        "confirm_cold_read": false
      },
      "updated_utc": 9,
      "by": "fedcba9876543210fedcba9876543210"
    }
  },
  "log_level": "info",
  "changes": {
    "per_file": 100,
    "per_folder": 20001
  },
  "conditional_writes": {
    "attic": false,
    "bucket": true
  },
  "forward": {
    "enabled": false,
    "max_mib": 512,
    "buffer_mib": 64
  },
  "mailbox": {
    "enabled": true,
    "keep_free": [
      "5%",
      "1000000"
    ]
  }
})";

std::string written(const Config& c) {
  auto text = c.to_text();
  EXPECT_TRUE(text.ok()) << text.error().full();
  return text.ok() ? *text : std::string();
}

Config read(std::string_view text) {
  auto c = Config::parse(text);
  EXPECT_TRUE(c.ok()) << c.error().full();
  return c.ok() ? *c : Config{};
}

TEST(Config, GoldenFilesWriteBackByteForByte) {
  EXPECT_EQ(written(Config{}), kDefault);
  EXPECT_EQ(read(kDefault), Config{});
  EXPECT_EQ(read(R"({"storages": [], "folders": []})"), Config{});

  Config full = read(kFull);
  EXPECT_EQ(written(full), kFull);
  EXPECT_EQ(full.folders[1].mode, FolderMode::SendOnly);
  EXPECT_EQ(full.p2p.public_addrs[1].to_string(), "[2001:db8::1]:4000");
  EXPECT_EQ(full.verify_parallelism.at("bucket"), Parallelism::readers(4));
  EXPECT_EQ(std::get<restic::PasswordSource::Command>(full.restic->password.v).command,
            "security find-generic-password -w -s restic");
  EXPECT_EQ(full.backups[0].schedule.describe(), "daily");

  // Text that cannot be written refuses the whole record.
  full.folders[0].path = "/Users/ana/\xff";
  EXPECT_EQ(full.to_text().error().full(), "path contains invalid UTF-8 characters");
  full = read(kFull);
  full.folders[0].folder_id = "\xff";
  EXPECT_EQ(full.to_text().error().full(), "text contains invalid UTF-8 characters");
}

TEST(Config, OmissionRules) {
  // Absent sections, nulls and unknown keys read as defaults; defaults are left out.
  Config c = read(R"({"restic": null, "log_level": null, "newer": {"x": [1]}, "storages": [], "folders": [],
                      "changes": {"per_file": 100, "per_folder": 20000}, "forward": {"enabled": true},
                      "mailbox": {"enabled": true, "keep_free": []}, "thumbnails": {"hwaccel": "auto"},
                      "prices": {}, "verify": {}, "scrub": {"enabled": false}})");
  EXPECT_FALSE(c.restic.has_value());
  EXPECT_FALSE(c.log_level.has_value());
  EXPECT_FALSE(c.scrub.enabled);
  EXPECT_EQ(c.scrub.scrub_days, 90u);
  c.scrub.enabled = true;
  EXPECT_EQ(written(c), kDefault);

  c.forward.enabled = false;
  EXPECT_NE(written(c).find("\"forward\": {\n    \"enabled\": false\n  }"), std::string::npos);
  c.forward.enabled = true;
  EXPECT_EQ(written(c).find("forward"), std::string::npos);

  // Repeated map keys keep their last value; sets sort and drop repeats.
  c = read(R"({"storages": [], "folders": [], "verify_parallelism": {"a": 1, "b": "4", "a": "auto"},
               "credential_rotation": ["z", "a", "z"], "conditional_writes": {"s": true, "s": false}})");
  EXPECT_EQ(c.verify_parallelism.at("a"), Parallelism::automatic());
  EXPECT_EQ(c.verify_parallelism.at("b"), Parallelism::readers(4));
  EXPECT_EQ(c.credential_rotation, (std::set<std::string>{"a", "z"}));
  EXPECT_FALSE(c.conditional_writes.at("s"));

  // The positional form of the whole record, and of its sections.
  c = read(R"([[], [], [true, 0], [false], [true, 1], {}, {}, [], [], null, [1], {}, {}, [false]])");
  EXPECT_EQ(c.p2p.port, 0);
  EXPECT_FALSE(c.verify.enabled);
  EXPECT_EQ(c.scrub.interval_hours, 1u);
  EXPECT_EQ(c.disk_fetch.threshold_bytes, 1u);
  EXPECT_FALSE(c.disk_suggest.notify_overdue);
}

TEST(Config, StrictnessErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{}", "missing field `storages` at line 1 column 2"},
      {"{\"folders\": []}", "missing field `storages` at line 1 column 15"},
      {"{\"storages\": []}", "missing field `folders` at line 1 column 16"},
      {"{\"storages\": [], \"folders\": []} {}", "trailing characters at line 1 column 33"},
      {"{\"storages\": [], \"folders\": [],\n \"p2p\": {\"enabled\": true},\n \"p2p\": {\"enabled\": true}}",
       "duplicate field `p2p` at line 3 column 6"},
      {"\"config\"", "invalid type: string \"config\", expected struct Config at line 1 column 8"},
      {"[[]]", "invalid length 1, expected struct Config with 20 elements at line 1 column 4"},
      {"{\"storages\": [], \"folders\": [{\"folder_id\": \"x\"}]}", "missing field `path` at line 1 column 47"},
      {"{\"storages\": [{\"kind\": \"ftp\", \"name\": \"x\"}], \"folders\": []}",
       "unknown variant `ftp`, expected one of `local-dir`, `s3`, `rclone`, `pool` at line 1 column 42"},
      {"{\"storages\": [], \"folders\": [], \"verify\": {\"enabled\": \"yes\"}}",
       "invalid type: string \"yes\", expected a boolean at line 1 column 60"},
      {"{\"storages\": [], \"folders\": [], \"restic\": {\"root\": \"/r\", \"repository\": \"x\", "
       "\"password\": {\"file\": \"/p\"}, \"vault_short\": \"v\", \"created_utc\": 1}}",
       "missing field `host` at line 1 column 141"},
      {"{\"storages\": [], \"folders\": [], \"restic\": {\"root\": \"/r\", \"repository\": \"x\", "
       "\"password\": {\"file\": \"/p\"}, \"keep\": {\"daily\": 1, \"monthly\": 2}, \"vault_short\": \"v\", "
       "\"host\": \"h\", \"created_utc\": 1}}",
       "missing field `weekly` at line 1 column 190"},
      {"{\"storages\": [], \"folders\": [], \"storage_settings\": {\"s\": {\"drain\": {\"phase\": \"drained\", "
       "\"started_utc\": 1, \"driver\": \"d\"}}}}",
       "missing field `updated_utc` at line 1 column 123"},
      {"{\"storages\": [], \"folders\": [], \"verify_parallelism\": {\"s\": -1}}",
       "data did not match any variant of untagged enum Raw at line 1 column 63"},
      {"{\"storages\": [], \"folders\": [], \"verify_parallelism\": {\"s\": \"many\"}}",
       "\"many\": use auto, sequential or a number of readers at line 1 column 67"},
      {"{\"storages\": [], \"folders\": [], \"thumbnails\": {\"hwaccel\": \"on\"}}",
       "unknown variant `on`, expected `auto` or `off` at line 1 column 63"},
      {"{\"storages\": [], \"folders\": [], \"changes\": [1, 2, 3]}",
       "trailing characters at line 1 column 52"},
      {"{\"storages\": [], \"folders\": [], \"mailbox\": {\"keep_free\": [\"90%\"]}}",
       "the minimum free space must be between 0 % and 50 %, not 90% at line 1 column 65"},
  };
  for (const auto& c : cases) {
    auto r = Config::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full(), c.error) << c.text;
  }
}

TEST(Config, LoadsDefaultsAndCorrectsPeerToPeer) {
  testing::TempDir home;
  auto loaded = Config::load(home.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, Config{});
  std::filesystem::create_symlink(home.path() / "nowhere", home.path() / "config.json");
  loaded = Config::load(home.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, Config{});
  EXPECT_FALSE(std::filesystem::exists(home.path() / "nowhere"));

  std::filesystem::remove(home.path() / "config.json");
  home.write("config.json", R"({"storages": [], "folders": [], "p2p": {"enabled": false}})");
  loaded = Config::load(home.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().full();
  EXPECT_EQ(loaded->p2p, P2pConfig{});

  home.write("config.json", "{\"storages\": []}");
  loaded = Config::load(home.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().full(),
            "parse " + (home.path() / "config.json").string() + ": missing field `folders` at line 1 column 16");

  std::filesystem::remove(home.path() / "config.json");
  std::filesystem::create_directory(home.path() / "config.json");
  loaded = Config::load(home.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), "read " + (home.path() / "config.json").string());
}

}  // namespace
}  // namespace brimlo::vault
