// Automatic verification's runs: which due copies a run checks within its
// budget, what a run reports, and what the device keeps between runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/autoverify.h"
#include "core/json.h"

namespace brimlo {

struct VerifyRunReport {
  int64_t started_utc = 0;
  int64_t finished_utc = 0;
  uint64_t due = 0;
  uint64_t blocks_checked = 0;
  uint64_t blocks_verified = 0;
  uint64_t bytes_downloaded = 0;
  std::vector<std::string> corrupt;
  std::vector<std::string> missing;
  uint64_t left_for_next_run = 0;
  std::vector<std::string> storages_skipped;
  uint64_t offline = 0;
  uint64_t queued_for_repair = 0;

  friend bool operator==(const VerifyRunReport&, const VerifyRunReport&) = default;
  json::Value to_json() const;
  // Every field is required.
  static Result<VerifyRunReport> from_json(const json::Value& v);
};

// `state/auto-verify.json`.
struct VerifyState {
  std::optional<int64_t> last_run_utc;
  std::optional<VerifyRunReport> last;
  std::optional<std::string> last_error;
  uint64_t total_verified = 0;

  friend bool operator==(const VerifyState&, const VerifyState&) = default;
  json::Value to_json() const;
  // Missing fields take their defaults; unknown ones are skipped.
  static Result<VerifyState> from_json(const json::Value& v);
};

struct VerifyStatus {
  VerifySchedule schedule;
  std::optional<int64_t> last_run_utc;
  std::optional<int64_t> next_run_utc;
  std::optional<VerifyRunReport> last;
  std::optional<std::string> last_error;
  uint64_t total_verified = 0;
  json::Value to_json() const;
};

}  // namespace brimlo

namespace brimlo::autoverify {

struct Candidate {
  int64_t due_utc = 0;
  uint64_t size = 0;
  size_t index = 0;
  bool priority = false;  // its window comes from the folder's policy
};

struct Plan {
  std::vector<size_t> picked;  // candidate indexes, in checking order
  uint64_t due = 0;
  uint64_t left = 0;  // due but not picked
};

// The due candidates by due time, priority first, then index; the first is
// always picked, then each next while both budgets hold, stopping at the
// first that does not fit.
Plan plan(std::vector<Candidate> candidates, int64_t now, uint64_t max_blocks, uint64_t max_bytes);

}  // namespace brimlo::autoverify
