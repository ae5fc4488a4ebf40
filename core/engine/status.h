// The status report: the vault, its devices and storages, and one row per
// folder with its files, its protection, where its blocks lie and its settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/protection/protection.h"
#include "core/json.h"

namespace brimlo::engine {

struct FolderStatus {
  std::string folder_id;
  std::string name;
  std::optional<std::string> path;
  bool has_key = false;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::optional<int64_t> last_change_utc;
  protection::BlockCounts counts;
  protection::Protection protection;
  uint64_t published_seq = 0;
  bool shared = false;
  bool read_only = false;
  bool selective = false;
  bool plain = true;
  uint64_t placeholders = 0;
  uint64_t pinned = 0;
  std::optional<std::string> policy;
  std::optional<std::string> strongroom;
  std::string mode = "normal";
  std::string deletion_guard;
  std::optional<json::Value> paused;          // left out when not paused
  std::optional<json::Value> held_deletions;  // left out when nothing is held
  uint64_t remote_not_applied = 0;
  uint64_t local_changes = 0;
  std::optional<std::string> min_free;
  std::string min_free_text;

  json::Value to_json() const;
};

struct StatusReport {
  std::string vault_id;
  std::string device_id;
  std::string device_name;
  uint16_t format_version = 3;
  json::Value storages = json::Value::array();  // each storage in its tagged form
  std::map<std::string, std::string> devices;
  std::map<std::string, std::string> revoked;
  uint32_t key_epoch = 0;
  std::map<std::string, std::string> replicas;
  std::map<std::string, std::string> members;
  bool member = false;
  std::vector<FolderStatus> folders;
  uint64_t ledger_batches = 0;
  uint64_t lamport = 0;
  std::vector<std::string> forked_devices;
  std::map<std::string, std::vector<std::string>> carrier_for;
  json::Value storages_down = json::Value::array();  // left out when empty
  std::optional<json::Value> org;                    // left out without an organisation
  json::Value ledger_health = json::Value::object();
  std::vector<std::string> credentials_to_rotate;    // left out when empty

  // The same value serves the local API and, pretty-printed, `status --json`.
  json::Value to_json() const;
};

}  // namespace brimlo::engine
