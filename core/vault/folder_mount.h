// The folders this device has attached: one `FolderMount` per folder in
// `config.json` under "folders", with its sync mode and deletion guard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/freespace.h"
#include "core/fsmeta.h"
#include "core/json.h"

namespace brimlo::vault {

enum class FolderMode { Normal, SendOnly, ReceiveOnly };

// "normal", "send-only" or "receive-only".
std::string_view to_text(FolderMode mode);
// What a user types: white space trimmed, ASCII case folded, "_" taken as "-";
// also "send-receive", "send" and "receive". Refusals read
// "unknown folder mode {}: use normal, send-only or receive-only".
Result<FolderMode> folder_mode_from_str(std::string_view text);
// The exact texts only, or the object form {"send-only": null}.
Status read_into(const json::Value& v, FolderMode& out);

// When deletions in a folder are held for the user's confirmation.
struct DeletionGuard {
  bool enabled = true;
  uint32_t percent = 50;  // 100 or more: no percentage rule
  uint64_t min_files = 100;
  uint64_t max_files = 1000;  // 0: no absolute rule

  // The guard of a folder that has none of its own.
  static DeletionGuard default_guard() { return {}; }
  // "off", or the rules in words: "more than 50 % and more than 100 files, or more than 1000 files".
  std::string describe() const;

  json::Value to_json() const;
  // `enabled` may be left out (true); the other three are needed.
  static Result<DeletionGuard> from_json(const json::Value& v);
  friend bool operator==(const DeletionGuard&, const DeletionGuard&) = default;
};

struct FolderMount {
  std::string folder_id;  // 32 lower-case hex digits; not checked here
  std::filesystem::path path;
  bool selective = false;
  bool encrypted = false;  // kept encrypted on this device, no plain copies
  FolderMode mode = FolderMode::Normal;
  std::optional<DeletionGuard> deletion_guard;
  std::vector<std::string> ignore_local;  // this device's own ignore patterns
  fsmeta::MetaSettings meta;
  std::optional<MinFree> min_free;

  // The folder's own guard, else the default one.
  DeletionGuard guard() const { return deletion_guard.value_or(DeletionGuard::default_guard()); }

  // Fields at their defaults are left out, except `selective` and `encrypted`;
  // fails with "path contains invalid UTF-8 characters".
  Result<json::Value> to_json() const;
  static Result<FolderMount> from_json(const json::Value& v);
  friend bool operator==(const FolderMount&, const FolderMount&) = default;
};

}  // namespace brimlo::vault
