// The local copy of the older JSON ledger, in the device directory under
// `state/f2-ledger`: per device its batch and checkpoint files, plus the
// store's `heads.json` and `pushed.json`.
//
// The store is read only. Nothing writes batches, checkpoints or state files
// into it any more; it shows what an earlier version left there. The only
// changes it makes are creating its directory and setting unreadable state
// files aside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/ledger/checkpoint.h"
#include "core/ledger/shared.h"

namespace brimlo::ledger {

// `pushed.json`: kept as read; nothing here uses the numbers.
struct PushedFile {
  std::map<std::string, uint64_t> pruned;
  std::map<std::string, uint64_t> storages;

  friend bool operator==(const PushedFile&, const PushedFile&) = default;
  static Result<PushedFile> from_json(const json::Value& v);
};

// Batch and checkpoint files are read whole; none may be larger than this.
inline constexpr uint64_t kMaxLedgerFile = uint64_t{1} << 30;

// Something can be examined at the path (a dangling link counts).
bool examinable(const std::filesystem::path& p);

// The whole file, "file larger than {} bytes" when it exceeds `bound`.
Result<std::string> read_bounded_file(const std::filesystem::path& path, uint64_t bound);

// Only an id of 32 lower-case hex digits names a directory of the store: the
// ids come from a file, and must not lead a path anywhere else.
bool is_device_dir_name(std::string_view device);

class LedgerStore {
 public:
  // Creates the directory when missing; sets damaged state files aside.
  static Result<LedgerStore> open(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  const std::vector<std::string>& damaged() const { return damaged_; }
  const Heads& heads() const { return heads_; }
  const PushedFile& pushed() const { return pushed_; }
  bool heads_absent() const { return heads_absent_; }
  // The devices with a head, ascending.
  std::vector<std::string> devices() const;

  std::filesystem::path batch_path(std::string_view device, uint64_t seq) const;
  std::filesystem::path checkpoint_path(std::string_view device, uint64_t seq) const;

  // The batch file of a device's seq, none when there is no such file; "read {}"
  // or "parse {}" with the path. The file's own device and seq are not compared.
  Result<std::optional<SignedBatch>> get(std::string_view device, uint64_t seq) const;
  // The checkpoint file of a device's seq, none when there is no such file.
  Result<std::optional<SignedCheckpoint>> get_checkpoint(std::string_view device, uint64_t seq) const;

 private:
  std::filesystem::path dir_;
  std::vector<std::string> damaged_;
  Heads heads_;
  PushedFile pushed_;
  bool heads_absent_ = false;
};

}  // namespace brimlo::ledger
