// Joining an existing vault: the pairing bundle a device hands over, the
// probes that find which of the vault's storages answer here, and the file a
// join that reached none of them leaves for the next sync round.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/secret.h"
#include "core/storage_spec.h"

namespace brimlo::engine::join {

struct BundleStorage {
  StorageSpec spec;
  std::optional<SecretText> secret;  // an S3 secret
};

struct BundleEpoch {
  uint32_t epoch = 0;
  SecretText key;  // lower-case hex
};

// What the offering device hands over when pairing.
struct Bundle {
  std::string vault_id;  // hex
  SecretText vault_key;  // the newest epoch's key the offering device holds, hex
  std::string from;      // the offering device's name
  std::vector<BundleStorage> storages;
  std::optional<std::vector<BundleEpoch>> vault_epochs;
};

// `state/pending-join.json`: the storages a later sync round tries.
struct PendingJoin {
  std::vector<std::string> storages;
  int64_t since_utc = 0;

  json::Value to_json() const;
  static Result<PendingJoin> from_json(const json::Value& v);
};

// Answers any secret reference with the secret given (none without one).
StorageSpec::SecretLookup lookup_of(const std::optional<SecretText>& secret);

// Whether one storage holds a vault that this device can reach.
using Probe = std::function<Status(const StorageSpec&, const std::optional<SecretText>&)>;
Status probe_storage(const StorageSpec& spec, const std::optional<SecretText>& secret);

struct ReachOptions {
  std::chrono::milliseconds deadline{8'000};
  Probe probe = probe_storage;
};

// Probes every storage at once, each on a thread of its own that owns copies of
// what it needs; waits until the deadline at most. A storage that has not
// answered by then is unreachable; its probe's later answer is dropped.
std::vector<Status> reach_all(const std::vector<BundleStorage>& storages, const ReachOptions& options);

}  // namespace brimlo::engine::join
