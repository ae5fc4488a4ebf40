// `config.json` in the device directory: every setting this device keeps for its
// vault. The record is changed in memory and saved whole; the file is never
// edited in part. Callers serialise load, change and save under the home lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/autoverify.h"
#include "core/changes.h"
#include "core/disk_fetch.h"
#include "core/disksuggest.h"
#include "core/forward.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/mailbox.h"
#include "core/parverify.h"
#include "core/price.h"
#include "core/restic.h"
#include "core/scrub.h"
#include "core/storage_settings.h"
#include "core/storage_spec.h"
#include "core/thumbs.h"
#include "core/vault/backup.h"
#include "core/vault/folder_mount.h"
#include "core/vault/p2p_config.h"

namespace brimlo::vault {

inline constexpr std::string_view kConfigFile = "config.json";

// `Config{}` is the default record: what a device directory without the file has.
// The fields are the file's keys, in the order in which they are written.
struct Config {
  std::vector<StorageSpec> storages;
  std::vector<FolderMount> folders;
  P2pConfig p2p;
  VerifySchedule verify;
  ScrubSchedule scrub;
  std::map<std::string, StoragePrice> prices;                // by storage name
  std::map<std::string, std::vector<Id>> carrier_for;        // carrier storage -> devices it carries to
  std::set<std::string> credential_rotation;                 // storages awaiting new credentials
  std::vector<BackupSource> backups;
  std::optional<restic::ResticConfig> restic;
  DiskFetchSettings disk_fetch;
  std::map<std::string, Parallelism> verify_parallelism;     // by storage name
  thumbs::ThumbnailSettings thumbnails;
  SuggestSettings disk_suggest;
  StorageSettingsMap storage_settings;
  std::optional<std::string> log_level;                      // when no option or BRIMLO_LOG gives one
  changes::ChangeLimits changes;
  std::map<std::string, bool> conditional_writes;            // probed storages
  ForwardSettings forward;
  MailboxSettings mailbox;

  // `<home>/config.json`; the default record when the file's metadata cannot be
  // read (above all: no file). Errors: "read {}" or "parse {}" with the path.
  // Peer-to-peer settings that are off without the user's doing come back on.
  static Result<Config> load(const std::filesystem::path& home);
  // Replaces `<home>/config.json` whole and atomically; a failed save leaves the
  // old file as it was.
  Status save(const std::filesystem::path& home) const;

  // The strict reader: errors end with " at line {} column {}".
  static Result<Config> parse(std::string_view text);
  static Result<Config> from_json(const json::Value& v);
  // `storages`, `folders`, `p2p`, `verify`, `scrub`, `disk_fetch` and
  // `disk_suggest` always; every other key only while it differs from its
  // default. Fails with "path contains invalid UTF-8 characters".
  Result<json::Value> to_json() const;
  // Pretty JSON, two-space indentation, no final line break.
  Result<std::string> to_text() const;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace brimlo::vault
