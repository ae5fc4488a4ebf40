// Simulated devices of one vault for ledger tests: each has a real hybrid
// signing key, its device id, a ledger store of its own in a temporary
// directory and the trust that checks its records.
#pragma once

#include <memory>
#include <vector>

#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing {

// The vault ledger key every simulated device seals with.
const crypto::SecretKey& test_ledger_key();

class LedgerDevice {
 public:
  // `seed` picks the signing key; every device of a test uses the same `vault`.
  LedgerDevice(uint8_t seed, const record::Id16& vault);

  const record::Id16& id() const { return id_; }
  const ledger3::OneSigner& trust() const { return trust_; }
  ledger3::LedgerStore& store() { return *store_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const crypto::SigningKey& signing_key() const { return *signing_; }
  // Reopens the store from its directory.
  void reopen();

  // Appends one own batch holding `events` (a FolderAdded by default) at `clock`.
  // Sealed with `key` when given, else with the shared test ledger key.
  record::SignedRecord append(uint64_t clock = 1, std::vector<ledger3::RawEvent> events = {},
                              const crypto::SecretKey* key = nullptr);
  // Takes in another device's record, opened with the ledger key.
  ledger3::IngestOutcome take(const LedgerDevice& from, const record::SignedRecord& rec, bool with_key = true,
                              uint64_t clock_limit = UINT64_MAX, bool no_hold = false);

 private:
  std::shared_ptr<const crypto::SigningKey> signing_;
  record::Id16 id_;
  record::Id16 vault_;
  ledger3::OneSigner trust_;
  TempDir dir_;
  std::unique_ptr<ledger3::LedgerStore> store_;
};

}  // namespace brimlo::testing
