// Devices of one test vault that publish manifest records of one folder: real
// signing keys, one shared symmetric folder key, trust that knows every device,
// and a minimal publisher (seal, store, commit, announce).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/manifest3/state.h"
#include "core/manifest3/writer.h"
#include "core/record/accept.h"
#include "core/record/ledger_streams.h"
#include "core/storage.h"
#include "tests/support/record_fakes.h"

namespace brimlo::testing {

// The ledger's announced streams, as publishing records announces them.
class FakeLedger : public record::LedgerStreams {
 public:
  void announce(const Id16& device, const record::SealedRecord& r);
  std::set<Id16> forked;
  // Marks a seq of the stream as announced twice with different content.
  void conflict(const Id16& scope, const Id16& device, record::Kind kind = record::Kind::Manifest) {
    streams_[{kind, scope, device}].conflicts = true;
  }

  std::vector<record::AnnouncedStream> streams(record::Kind kind) const override;
  bool forked_device(const Id16& device) const override { return forked.contains(device); }

 private:
  std::map<std::tuple<record::Kind, Id16, Id16>, record::AnnouncedStream> streams_;
};

struct ManifestVault {
  const Id16 vault = id16(0xaa);
  const Id16 folder = id16(0xf0);
  const record::KeyId key = record::KeyId::meta(id16(0xf0), 1);
  FakeKeys keys;
  FakeTrust trust;
  FakeLedger ledger;
  record::Acceptor acceptor{keys, trust, vault};

  struct Device {
    Device(const Id16& id, const Id16& folder, const record::RecordKeys& keys, const Id16& vault)
        : signer(id, id[0]), writer(signer, keys, vault) {
      manifests.folder = folder;
      manifests.device = id;
    }
    Id16 id() const { return signer.device(); }
    TestSigner signer;
    record::RecordWriter writer;
    manifest3::ManifestWriter manifests;
  };

  ManifestVault() { keys.add_symmetric(key, 0x42); }
  // A trusted device with id `id16(n)`.
  Device& device(uint8_t n);

  // Seals the device's current files, stores every part on `storage` and, with
  // `announce`, announces the record; commits it. None when nothing changed.
  std::optional<record::SealedRecord> publish(Device& d, Storage& storage, const manifest3::Files& files,
                                              bool announce = true);
  void announce(const Id16& device, const record::SealedRecord& r);

 private:
  std::map<uint8_t, std::unique_ptr<Device>> devices_;
  uint64_t lamport_ = 0;
};

// 32 bytes all equal to `b`.
crypto::Hash32 h32(uint8_t b);

// A live file entry written by `by`, with one chunk of `size` bytes.
manifest3::FileEntry test_entry(std::string path, const Id16& by, uint64_t clock, uint64_t size = 3);

}  // namespace brimlo::testing
