// Devices of one test vault that publish block-map records of one folder,
// and a ledger that learns what they publish from the events they return.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/blockmap/ledger.h"
#include "core/blockmap/writer.h"
#include "core/ledger3/events.h"
#include "core/record/accept.h"
#include "tests/support/record_fakes.h"

namespace brimlo::testing {

class FakeMapLedger : public blockmap::MapLedger {
 public:
  // Takes in PackStored and RecordPublished events of `device`'s ledger.
  void commit(const Id16& device, const std::vector<ledger3::Event>& events);
  void announce(const Id16& device, uint64_t seq, const blockmap::Announced& a) { streams_[device].announced[seq] = a; }
  void hold(const crypto::Hash32& pack, const std::string& storage, const Id16& folder);
  void drop(const crypto::Hash32& pack) { holders_.erase(pack); }

  std::vector<blockmap::MapStream> map_streams(const Id16& folder) const override;
  std::vector<std::string> holders(const crypto::Hash32& pack) const override;
  std::optional<Id16> pack_folder(const crypto::Hash32& pack) const override;

 private:
  std::map<Id16, blockmap::MapStream> streams_;
  std::map<crypto::Hash32, std::set<std::string>> holders_;
  std::map<crypto::Hash32, Id16> folders_;
};

// Vault 0xaa.., folder 0xf0.., block maps sealed with meta:folder@1; every
// device is trusted and announced through both the ledger and the acceptor's trust.
struct MapVault {
  const Id16 vault = id16(0xaa);
  const Id16 folder = id16(0xf0);
  FakeKeys keys;
  FakeTrust trust;
  FakeMapLedger ledger;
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
  // Commits a publication's events to the ledger and the acceptor's trust.
  void commit(const Id16& device, const std::vector<ledger3::Event>& events);

 private:
  std::map<uint8_t, std::unique_ptr<Device>> devices_;
};

}  // namespace brimlo::testing
