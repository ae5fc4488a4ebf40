// restic backups of the plain-file mirror: the settings `config.json` keeps
// under "restic".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/vault/backup.h"

namespace brimlo::restic {

// "restic".
std::string default_binary();
// "5%".
std::string default_check_subset();

// Where the repository password comes from: a file, or the output of a command.
struct PasswordSource {
  struct File {
    std::filesystem::path path;
    friend bool operator==(const File&, const File&) = default;
  };
  struct Command {
    std::string command;
    friend bool operator==(const Command&, const Command&) = default;
  };
  std::variant<File, Command> v;

  // {"file": path} or {"command": text}.
  Result<json::Value> to_json() const;
  static Result<PasswordSource> from_json(const json::Value& v);
  friend bool operator==(const PasswordSource&, const PasswordSource&) = default;
};

// Which folders the mirror holds: all, or those named.
struct FolderChoice {
  std::optional<std::vector<std::string>> named;  // none: all

  // "all" or {"named": [...]}.
  json::Value to_json() const;
  static Result<FolderChoice> from_json(const json::Value& v);
  friend bool operator==(const FolderChoice&, const FolderChoice&) = default;
};

// How many snapshots are kept; all three are needed when given.
struct Keep {
  uint32_t daily = 7;
  uint32_t weekly = 5;
  uint32_t monthly = 12;

  json::Value to_json() const;
  static Result<Keep> from_json(const json::Value& v);
  friend bool operator==(const Keep&, const Keep&) = default;
};

struct ResticConfig {
  std::filesystem::path root;  // the plain-file mirror
  std::string repository;
  PasswordSource password;
  std::optional<std::filesystem::path> env_file;
  std::string binary = default_binary();
  FolderChoice folders;
  bool include_shared = false;
  bool include_strongroom = false;
  Keep keep;
  uint32_t check_every_days = 7;
  std::string check_subset = default_check_subset();
  vault::BackupSchedule schedule = vault::BackupSchedule::every(24);
  std::string vault_short;
  std::string host;
  int64_t created_utc = 0;

  // Fails with "path contains invalid UTF-8 characters".
  Result<json::Value> to_json() const;
  static Result<ResticConfig> from_json(const json::Value& v);
  friend bool operator==(const ResticConfig&, const ResticConfig&) = default;
};

}  // namespace brimlo::restic
