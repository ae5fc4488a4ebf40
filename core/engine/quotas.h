// How full each storage is against its quotas, and the gate through which the
// writes of one run reserve room so that no storage is filled past them. Use
// is counted the way packs hold it: whole 64 MiB units plus the size class of
// the rest.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo {

// One storage's quota state, as the status report and the local API show it.
struct QuotaStatus {
  std::string storage;
  std::optional<uint64_t> quota_bytes;
  std::optional<uint64_t> quota_objects;
  uint64_t used_bytes = 0;
  uint64_t used_objects = 0;
  uint64_t metadata_bytes = 0;
  std::optional<int64_t> measured_utc;
  std::optional<uint32_t> percent;
  std::string state = "none";  // "none", "ok", "warning" or "full"
  std::optional<std::string> message;
  std::optional<std::string> drain;  // "draining" or "drained"

  json::Value to_json() const;
  friend bool operator==(const QuotaStatus&, const QuotaStatus&) = default;
};

// Room reserved by the writes of one run. Shared by the run's threads; each
// changing map has its own lock, taken in the order allowance, then one of
// the others.
class QuotaGate {
 public:
  struct Allowance {
    std::optional<__int128> bytes_left;  // may start below zero
    std::optional<__int128> objects_left;
  };
  struct Cost {
    uint64_t bytes = 0;
    uint64_t objects = 0;
    friend bool operator==(const Cost&, const Cost&) = default;
  };

  QuotaGate() = default;
  QuotaGate(std::map<std::string, Allowance, std::less<>> allowance,
            std::map<std::string, std::string, std::less<>> messages)
      : allowance_(std::move(allowance)), messages_(std::move(messages)) {}
  QuotaGate(const QuotaGate&) = delete;
  QuotaGate& operator=(const QuotaGate&) = delete;

  // Reserves one block; false (nothing reserved) when the storage refuses it.
  bool take(std::string_view storage, uint64_t size);
  void give_back(std::string_view storage, uint64_t size);
  // A whole built pack, which shares no room with the run's blocks.
  bool take_pack(std::string_view storage, uint64_t pack_size);
  void give_back_pack(std::string_view storage, uint64_t pack_size);
  // What one more block would cost given what the run reserved so far.
  Cost cost(std::string_view storage, uint64_t size) const;
  // One line per refusing storage, by name.
  std::vector<std::string> refusals() const;
  // The names of the storages that refused, in refusal-set order.
  std::vector<std::string> refused() const;

  bool empty() const { return allowance_.empty(); }
  // The allowance left on a storage; none when it has no quota.
  std::optional<Allowance> allowance(std::string_view storage) const;

 private:
  bool refuse_unless_fits(Allowance& a, std::string_view storage, const Cost& c);

  mutable std::mutex allowance_mu_;
  std::map<std::string, Allowance, std::less<>> allowance_;
  mutable std::mutex taken_mu_;
  std::map<std::string, uint64_t, std::less<>> taken_bytes_;
  std::map<std::string, std::string, std::less<>> messages_;  // read only once built
  mutable std::mutex refused_mu_;
  std::set<std::string, std::less<>> refused_;
};

namespace engine::quotas {

inline constexpr uint64_t kPackUnit = 67'108'864;

// One quota's change: left as it is, cleared, or set to a number.
struct QuotaChange {
  enum class Kind { Unchanged, Clear, Set };
  Kind kind = Kind::Unchanged;
  uint64_t value = 0;

  static QuotaChange set(uint64_t v) { return {Kind::Set, v}; }
  static QuotaChange clear() { return {Kind::Clear, 0}; }
  bool changes() const { return kind != Kind::Unchanged; }
  void apply(std::optional<uint64_t>& quota) const;
};

// Whole pack units plus the size class of the remainder.
uint64_t packed_size(uint64_t total);
// Whole pack units plus one for a remainder.
uint64_t pack_count(uint64_t total);
// "storage {} is at its quota ({} of {})", both amounts in human units.
std::string full_message(std::string_view storage, uint64_t used_bytes, uint64_t quota_bytes);

// What the local ledger directory and the view take, computed per call.
struct Usage {
  uint64_t ledger_bytes = 0;
  uint64_t ledger_files = 0;
  std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>> by_storage;  // (bytes, packs)
};

// A storage's metadata as last measured (`state/storage-measured.json`).
struct Measured {
  int64_t measured_utc = 0;
  uint64_t metadata_bytes = 0;
  uint64_t metadata_objects = 0;
  uint64_t objects = 0;

  json::Value to_json() const;
  static Result<Measured> from_json(const json::Value& v);
};
using MeasuredMap = std::map<std::string, Measured>;

// The status from figures already gathered. `metadata` is none for a disk
// pool, which counts its blocks only; `estimate` is used when nothing was measured.
struct StatusInputs {
  std::string storage;
  std::optional<uint64_t> quota_bytes;
  std::optional<uint64_t> quota_objects;
  std::optional<std::string> drain;
  std::pair<uint64_t, uint64_t> blocks;  // (bytes, packs)
  bool pool = false;
  const Measured* measured = nullptr;
  std::pair<uint64_t, uint64_t> estimate;  // (bytes, objects)
};
QuotaStatus status_of(const StatusInputs& in);

}  // namespace engine::quotas
}  // namespace brimlo
