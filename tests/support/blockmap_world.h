// Devices of one test vault that publish block-map records of one folder, and
// the merged ledger view that learns what they publish from the events they
// return, as the ledger would carry them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ledger3/events.h"
#include "core/ledger3/view.h"
#include "core/record/accept.h"
#include "core/record/writer.h"
#include "tests/support/record_fakes.h"

namespace brimlo::testing {

// Applies the events to the view as the next batch of `device`'s ledger, under the vault scope.
void commit_events(ledger3::LedgerView& view, const Id16& device, const std::vector<ledger3::Event>& events);
// A copy of the pack on `storage`, stored for `folder`, as a device 0xee.. reported it.
void hold(ledger3::LedgerView& view, const crypto::Hash32& pack, const std::string& storage, const Id16& folder);
// Record `seq` of `device`'s stream of `kind` in `folder`, as the ledger announced it.
void announce_record(ledger3::LedgerView& view, record::Kind kind, const Id16& device, const Id16& folder,
                     uint64_t seq, uint64_t base, const crypto::Hash32& hash, uint64_t size, uint16_t parts = 1);
// Record `seq` of `device`'s block-map stream of `folder`, as the ledger announced it.
void announce_map(ledger3::LedgerView& view, const Id16& device, const Id16& folder, uint64_t seq, uint64_t base,
                  const crypto::Hash32& hash, uint64_t size, uint16_t parts = 1);

// Vault 0xaa.., folder 0xf0.., block maps sealed with meta:folder@1; every
// device is trusted.
struct MapVault {
  const Id16 vault = id16(0xaa);
  const Id16 folder = id16(0xf0);
  FakeKeys keys;
  FakeTrust trust;
  ledger3::LedgerView view;
  record::Acceptor acceptor{keys, trust, vault};

  struct Device {
    Device(const Id16& id, const record::RecordKeys& keys, const Id16& vault)
        : signer(id, id[0]), records(signer, keys, vault) {}
    Id16 id() const { return signer.device(); }
    TestSigner signer;
    record::RecordWriter records;
  };

  MapVault() { keys.add_symmetric(record::KeyId::meta(folder, 1), 0x42); }
  // A trusted device with id `id16(n)`.
  Device& device(uint8_t n);
  // Commits a publication's events to the view and tells the acceptor's trust of the record.
  void commit(const Id16& device, const std::vector<ledger3::Event>& events);

 private:
  std::map<uint8_t, std::unique_ptr<Device>> devices_;
};

}  // namespace brimlo::testing
