// The repair queue, `state/repair.json`: every damaged copy a check finds
// waits there for a repair run. One entry per copy (object, storage).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"

namespace brimlo::ledger3 {
struct LedgerView;
}

namespace brimlo::engine::repair {

enum class DamageKind : uint8_t { Missing, Corrupt };

struct Damage {
  std::string folder;  // 32 hex digits; all "0" when the ledger does not know it
  std::string chunk;   // the pack name
  std::string object;  // the pack name
  std::string storage;
  DamageKind kind = DamageKind::Missing;
  std::string found_by;
  int64_t found_utc = 0;
  int64_t retry_utc = 0;
  std::optional<std::string> reason;

  friend bool operator==(const Damage&, const Damage&) = default;
  json::Value to_json() const;
  static Result<Damage> from_json(const json::Value& v);
};

// The file; what repair runs keep besides the queue passes through unchanged.
struct RepairState {
  std::vector<Damage> queue;
  json::Value rest = json::Value::object();  // last_run_utc, last, last_error, total_repaired, notified

  json::Value to_json() const;
  static Result<RepairState> from_json(const json::Value& v);
};

// New damage joins the queue; a copy already queued keeps its place, turns
// corrupt when either report says so, and is tried again at once.
void merge_damage(std::vector<Damage>& queue, std::vector<Damage> found);

// The damage of one pack copy, with the folder the view stored it for.
Damage pack_damage(const ledger3::LedgerView& view, const crypto::Hash32& pack, std::string_view storage,
                   bool corrupt, std::string_view found_by, int64_t found_utc);

}  // namespace brimlo::engine::repair
