// The texts of `push`, `pull` and `sync`: one line per folder with what was
// pulled and pushed, and the notes about files a read-only member set aside.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine/folder_safety.h"
#include "core/engine/pull_report.h"
#include "core/engine/push_report.h"
#include "core/json.h"

namespace brimlo::cli::sync_print {

// One folder of a sync round: its pull and push, or the pause that stopped
// its pull (the folder is then neither pulled nor pushed).
struct SyncRow {
  engine::PullReport pull;
  engine::PushReport push;
  std::optional<engine::folder_safety::FolderPaused> paused;
};

// What a read-only member's pull (and push) note; empty when nothing is to say.
std::string role_notes(const engine::PullReport& pull, const engine::PushReport* push);

std::string push_text(const engine::PushReport& r);
std::string pull_text(const engine::PullReport& r);
std::string sync_text(const std::vector<SyncRow>& rows);
// Each row as a two-element array [pull, push]; a paused folder's pull
// carries the pause as "paused".
json::Value sync_json(const std::vector<SyncRow>& rows);

// Debug forms shared by the report texts: ["a", "b\n"] and Some(3) / None.
std::string debug_list(const std::vector<std::string>& items);
std::string debug_optional(const std::optional<uint64_t>& n);

}  // namespace brimlo::cli::sync_print
