// What both ledger stores (the older JSON ledger and the format-3 ledger) share:
// the per-device head kept in `heads.json`, the rescan report, setting damaged
// files aside, and the device id derived from a verifying key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::crypto {
class VerifyingKey;
}

namespace brimlo::ledger {

// The checkpoint a head stands on.
struct Base {
  uint64_t seq = 0;
  std::string key_id;
  std::string head_hash;  // hex of the record hash of the device's batch at `seq`

  friend bool operator==(const Base&, const Base&) = default;
  json::Value to_json() const;
  static Result<Base> from_json(const json::Value& v);
};

// Where one device's ledger stands in a local store.
struct Head {
  uint64_t seq = 0;
  std::optional<std::string> hash;  // hex of the batch at `seq`; none for seq 0
  bool forked = false;
  std::optional<Base> base;
  uint64_t dropped = 0;  // batch files 1..dropped are no longer held

  friend bool operator==(const Head&, const Head&) = default;
  // `hash` is written as null when absent, `base` left out when absent.
  json::Value to_json() const;
  static Result<Head> from_json(const json::Value& v);
};

// Heads keyed by device id text, ascending.
using Heads = std::map<std::string, Head>;

// `heads.json`: {"heads": {device: Head, ...}}. A repeated device id keeps its
// last value; the ids are taken as they stand (callers check them before use).
Result<Heads> heads_from_json(const json::Value& v);
json::Value heads_to_json(const Heads& heads);

// The report of a rescan of a ledger store's directory.
struct Rescan {
  uint64_t devices = 0;
  uint64_t batches = 0;
  uint64_t checkpoints = 0;
  std::vector<std::string> damaged;  // files moved aside as unreadable

  friend bool operator==(const Rescan&, const Rescan&) = default;
  json::Value to_json() const;
  static Result<Rescan> from_json(const json::Value& v);
};

// Moves a damaged file aside in its directory, to "<name>.damaged-<secs>", or
// "<name>.damaged-<secs>-<n>" (n from 2) when that name is taken. Gives the new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

// The lower-case hex of the first 16 bytes of the BLAKE3 hash of the key's bytes.
std::string device_id_for(const crypto::VerifyingKey& key);

}  // namespace brimlo::ledger
