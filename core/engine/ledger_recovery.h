// What the engine knows about the health of this device's own ledger: the
// alarm raised once at open (problems that make the ledger unwritable until it
// is rebuilt, notes, the fork notice of `ledger/fork.json`, the health record
// of `ledger/health.json`), the verdict built from it, and its texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/ledger3/store.h"

namespace brimlo::engine {

struct LedgerProblem {
  std::string code;
  std::string detail;

  json::Value to_json() const;
  static Result<LedgerProblem> from_json(const json::Value& v);
  friend bool operator==(const LedgerProblem&, const LedgerProblem&) = default;
};

// A device whose ledger the storages give only up to `held`.
struct LedgerBehind {
  std::string device;
  std::string name;
  uint64_t held = 0;
  uint64_t seen = 0;
  uint32_t pulls = 0;
  std::string source = "acks";  // "acks", "peer" or "pending"

  json::Value to_json() const;
  static Result<LedgerBehind> from_json(const json::Value& v);
  friend bool operator==(const LedgerBehind&, const LedgerBehind&) = default;
};

// The health record `ledger/health.json`.
struct Watch {
  std::map<std::string, LedgerBehind> behind;  // by device id
  uint64_t malformed = 0;
  uint64_t refused = 0;
  uint64_t events_refused = 0;
  std::map<std::string, std::set<std::string>> junk;  // storage -> object keys
  std::vector<std::string> rollback;
  std::vector<std::string> rollback_devices;

  json::Value to_json() const;
  static Result<Watch> from_json(const json::Value& v);
  // Writes `<home>/ledger/health.json` when the directory exists; never fails.
  static void save(const Watch& watch, const std::filesystem::path& home);
  friend bool operator==(const Watch&, const Watch&) = default;
};

// The fork notice `ledger/fork.json`.
struct ForkFile {
  std::string detail;
  int64_t found_utc = 0;

  json::Value to_json() const;
  static Result<ForkFile> from_json(const json::Value& v);
};

inline constexpr std::string_view kReenrol =
    "pair this computer again as a new device (`brimlo reset --yes`, then `brimlo join`)";
inline constexpr std::string_view kRebuildCommand = "brimlo ledger rebuild";

struct Alarm {
  std::optional<uint64_t> storage_ahead;
  bool lost_checked = false;
  int64_t lost_checked_utc = 0;
  Watch watch;
  std::vector<LedgerProblem> problems;
  std::vector<std::string> notes;
  std::optional<std::string> fork;
  bool no_ledger_anywhere = false;
  bool repairing = false;

  struct Facts {
    const std::filesystem::path& home;
    const ledger3::LedgerStore& store;
    record::Id16 own{};
    bool member_device = false;
    bool removed = false;
    bool journal_unreadable = false;
  };
  // Looks once at the own ledger as the engine opens; never fails.
  static Alarm at_open(const Facts& facts);
};

struct LedgerHealth {
  std::string state = "ok";
  std::vector<LedgerProblem> problems;
  std::vector<std::string> notes;
  bool automatic = false;
  std::optional<std::string> suggestion;
  uint64_t own_head = 0;
  std::optional<uint64_t> storage_ahead;
  std::vector<LedgerBehind> behind;
  uint64_t batches_malformed = 0;
  uint64_t batches_refused = 0;
  uint64_t events_refused = 0;
  uint64_t junk_objects = 0;
  std::vector<std::string> warnings;

  // One line for people.
  std::string describe() const;
  json::Value to_json() const;
  static Result<LedgerHealth> from_json(const json::Value& v);
  friend bool operator==(const LedgerHealth&, const LedgerHealth&) = default;
};

// The facts besides the alarm that the verdict and the write gate read.
struct HealthFacts {
  const Alarm& alarm;
  bool fenced = false;
  uint64_t own_head = 0;
  std::vector<uint32_t> unresolved_epochs;  // ascending
  // The epoch fork text of an epoch.
  std::function<std::string(uint32_t)> fork_detail;
};
LedgerHealth ledger_health(const HealthFacts& facts);
Status ensure_ledger_writable(const HealthFacts& facts);

}  // namespace brimlo::engine
