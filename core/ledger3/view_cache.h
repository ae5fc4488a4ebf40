// The last raw view built, with what it was built from, kept in memory and in
// `ledger/view.rec`, sealed under a key of this device's master key and bound
// to this vault and device: a file copied from elsewhere does not open.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/ledger3/view.h"

namespace brimlo::ledger3 {

struct ViewCache {
  uint32_t version = 1;
  std::string context;  // what could be read when the view was built
  std::map<Id16, uint64_t> heads;  // seq up to which each device's batches are in the view
  std::map<Id16, std::set<uint64_t>> missing;  // batches skipped because their files were absent
  std::map<Id16, uint64_t> bases;  // the checkpoint each device's ledger starts from
  LedgerView view;  // raw: never finished, never localised

  static ViewCache fresh(std::string context);
  Result<std::vector<uint8_t>> seal(const crypto::SecretKey& key, std::span<const uint8_t> aad) const;
  // The version is the caller's to judge.
  static Result<ViewCache> open(std::span<const uint8_t> file, const crypto::SecretKey& key,
                                std::span<const uint8_t> aad);

  void encode(compact::Writer& w) const;
  static Result<ViewCache> decode(compact::Reader& r);
};

// The cache key, from the master key of the device's key file.
crypto::SecretKey view_cache_key(const crypto::SecretKey& master);
// The cache's associated data: the vault id and this device's id as the hex
// strings of the device directory's vault file.
std::vector<uint8_t> view_cache_aad(std::string_view vault_hex, std::string_view device_hex);

}  // namespace brimlo::ledger3
