// Evaluating a folder's durability policy over what is known of its chunks'
// copies, and the report the evaluation gives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/policy.h"

namespace brimlo::policy {

// One copy of a chunk: the storage (or "pool:disk") that holds it and its place.
struct ChunkCopy {
  std::string label;
  std::string place;
  bool verified = false;
  int64_t verified_utc = 0;  // newest verification; 0 when none
  friend bool operator==(const ChunkCopy&, const ChunkCopy&) = default;
};

struct ChunkFacts {
  std::vector<ChunkCopy> copies;
  int64_t first_stored_utc = 0;  // earliest positive store time; 0 when unknown
  friend bool operator==(const ChunkFacts&, const ChunkFacts&) = default;
};

// In increasing severity; `policy check` exits with the number.
enum class PolicyState : uint8_t { Ok = 0, AtRisk = 1, Violated = 2, Unknown = 3 };
std::string_view state_name(PolicyState s);

struct PolicyReport {
  std::string folder;
  Policy policy;
  PolicyState state = PolicyState::Ok;
  uint64_t chunks = 0;
  uint64_t chunks_short_of_copies = 0;
  std::map<std::string, uint64_t> chunks_short_per_place;
  uint64_t chunks_unverified_in_window = 0;
  uint64_t chunks_verification_pending = 0;
  std::optional<int64_t> oldest_verification_days;
  std::vector<std::string> reasons;
  std::vector<std::string> warnings;
  uint64_t chunks_in_transit = 0;
  uint64_t bytes_in_transit = 0;

  // Every field, absent values as null.
  json::Value to_json() const;
};

// Places to the labels of copies there that cannot be read right now.
using Unreadable = std::map<std::string, std::vector<std::string>>;

// The verdict of one folder's policy; the in-transit figures stay 0. With
// `home_exempt` a shortfall at "home" only warns (the vault has nowhere there).
PolicyReport evaluate_inner(std::string_view folder, const Policy& policy, bool home_exempt,
                            const std::vector<ChunkFacts>& chunks, const Unreadable& not_readable_now,
                            const std::vector<std::string>& unopened, int64_t now);

}  // namespace brimlo::policy
