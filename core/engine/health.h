// The storage health tracker. An unreachable storage costs one network failure
// per run: the failure marks it down for the rest of the run (later operations
// fail at once with `StorageDown`), across sync runs it rests on a back-off of
// 30 s doubling to 10 min, the first success clears it, and objects it missed
// can be queued for healing. The state lives in `state/storage-health.json`.
//
// A `Health` is a cheap handle; copies share one tracker. It is used from many
// threads; its lock is never held while a storage operation runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/health_file.h"
#include "core/error.h"
#include "core/ids.h"

namespace brimlo::engine {

// The particulars of an operation refused because its storage is skipped for
// this run; found in an error chain with `StorageDown::find`.
struct StorageDown {
  std::string storage;
  std::string reason;

  // "storage {} is unreachable ({}); skipped until it answers again", or
  // "storage unreachable: {}" for a storage without a name.
  std::string message() const;
  Error error() const;
  static const StorageDown* find(const Error& error);
};

// One row of the health report.
struct StorageHealth {
  std::string storage;
  bool down_now = false;  // skipped in the current run
  int64_t since_utc = 0;
  int64_t last_failure_utc = 0;
  int64_t next_try_utc = 0;
  uint32_t failures = 0;
  std::string error;
  uint64_t pending_writes = 0;  // names in the storage's heal queue

  json::Value to_json() const;
  friend bool operator==(const StorageHealth&, const StorageHealth&) = default;
};

// The rest after the n-th failure of an outage (n >= 1): 30 s doubling, at most 600 s.
int64_t rest_seconds(uint32_t failures);

class Health {
  struct Inner;

 public:
  // A tracker for the device directory `home`; nothing is read until first use.
  explicit Health(const std::filesystem::path& home);

  // The tracker's state, locked for a caller that reads or changes the file's
  // members itself (`written`, `heal`, `ids`).
  class Locked {
   public:
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked(Locked&&) = delete;

    // The loaded file, read on first use.
    HealthFile& file();
    // Writes the loaded file, merged with what other processes saved meanwhile.
    // A failure is logged at debug level; the state in memory stays.
    void save();

   private:
    friend class Health;
    explicit Locked(std::shared_ptr<Inner> inner);
    std::shared_ptr<Inner> inner_;
    std::unique_lock<std::mutex> lock_;
  };
  Locked lock() const;

  const std::filesystem::path& path() const;

  // The reason the storage is skipped for this run, if it is.
  std::optional<std::string> dead(std::string_view name) const;
  // Whether the error is a network error; then the failure is recorded (once per run).
  bool failed(std::string_view name, const Error& error) const;
  // Ends the storage's outage, if it had one.
  void succeeded(std::string_view name) const;
  void queue_heal(std::string_view name, std::span<const std::string> objects) const;
  void healed(std::string_view name, const std::set<std::string>& objects) const;

  // Rounds do not nest: true when this call opened the round, and then the
  // caller closes it with `end_round`.
  bool begin_round() const;
  void end_round() const;
  // The ledger pull kept in the open round, if any; keeping one outside a round does nothing.
  std::optional<std::vector<Id>> kept_pull() const;
  void keep_pull(std::vector<Id> devices) const;

  // The start of a sync run: the file is read again and every storage still
  // resting is skipped for the run.
  void begin_run() const;
  // The end of a run: no storage is skipped any more.
  void clear_dead() const;
  // Every storage may be tried again at once; heal queues, ids and sequence numbers stay.
  void retry_now() const;
  // Rows for the configured storages (in the given order) that are down or skipped.
  std::vector<StorageHealth> report(std::span<const std::string> configured) const;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace brimlo::engine
