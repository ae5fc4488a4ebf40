#include "tests/support/ledger3_devices.h"

#include <gtest/gtest.h>

#include "tests/support/record_fakes.h"

namespace brimlo::testing {

const crypto::SecretKey& test_ledger_key() {
  static const crypto::SecretKey key = [] {
    std::array<uint8_t, 32> k;
    k.fill(0x5A);
    return crypto::SecretKey(k);
  }();
  return key;
}

LedgerDevice::LedgerDevice(uint8_t seed, const record::Id16& vault)
    : signing_(test_signing_key(seed)),
      id_(ledger3::device_bin_for(signing_->verifying_key())),
      vault_(vault),
      trust_(signing_->verifying_key(), id_) {
  reopen();
}

void LedgerDevice::reopen() {
  auto s = ledger3::LedgerStore::open(dir_.path() / "ledger", vault_);
  EXPECT_TRUE(s.ok()) << s.error().full();
  store_ = std::make_unique<ledger3::LedgerStore>(std::move(s).value());
}

record::SignedRecord LedgerDevice::append(uint64_t clock, std::vector<ledger3::RawEvent> events,
                                          const crypto::SecretKey* key) {
  if (events.empty()) events.push_back(ledger3::Event{ledger3::FolderAdded{id16(7)}}.to_raw());
  auto r = store_->append_own(id_, std::move(events), store_->vault_seen(id_), clock, key ? *key : test_ledger_key(), "ledger@0",
                              record::kZeroId, *signing_);
  EXPECT_TRUE(r.ok()) << r.error().full();
  return r.ok() ? std::move(r).value() : record::SignedRecord{};
}

ledger3::IngestOutcome LedgerDevice::take(const LedgerDevice& from, const record::SignedRecord& rec, bool with_key,
                                          uint64_t clock_limit, bool no_hold) {
  auto r = store_->ingest_inner(std::nullopt, rec, from.trust(), with_key ? &test_ledger_key() : nullptr, clock_limit,
                                no_hold);
  EXPECT_TRUE(r.ok()) << r.error().full();
  return r.ok() ? *r : ledger3::IngestOutcome::TooFar;
}

}  // namespace brimlo::testing
