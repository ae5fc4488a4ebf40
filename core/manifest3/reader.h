// One device's picture of what every other device published about one folder:
// a `WriterView` per writing device, brought up to date from a storage by
// reading each device's manifest stream from where its view stands, and the
// devices whose streams were found forked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/manifest3/state.h"
#include "core/object_holders.h"
#include "core/record/accept.h"
#include "core/record/ledger_streams.h"
#include "core/record/store.h"

namespace brimlo::manifest3 {

// One stream to read.
struct Want {
  Id16 device{};
  uint64_t after = 0;       // read records with seq above this
  uint64_t newest = 0;      // the newest seq the ledger announces
  bool needs_base = false;  // the newest announced base lies beyond the view: the read starts there
  friend bool operator==(const Want&, const Want&) = default;
};

struct PullReport {
  std::vector<record::Refused> refused;            // in reading order
  std::vector<Id16> forked;                        // newly forked by this pull, in the order found
  std::map<Id16, std::set<std::string>> changed;  // per device, the paths whose entries changed
  uint64_t applied = 0;
  uint64_t unannounced = 0;  // counted, not applied: a later pull reads them again
};

// The streams of `kind` in `folder` written by other devices, neither forked
// nor applied up to their newest announced record; `have` is how far a
// device's records were applied (0 for none).
std::vector<Want> wanted_streams(const record::LedgerStreams& ledger, record::Kind kind, const Id16& folder,
                                 const Id16& own, const std::set<Id16>& forked,
                                 const std::function<uint64_t(const Id16&)>& have);

// Moves a read's refusals into the report and counts the records it held back;
// true when one of them did not match its announcement (the stream is forked).
template <typename B>
bool take_refusals(record::StreamRead<B>& read, PullReport& report) {
  report.unannounced += read.unannounced.size();
  bool broken = false;
  for (auto& r : read.refused) {
    if (std::holds_alternative<record::NotAsAnnounced>(r.reason)) broken = true;
    report.refused.push_back(std::move(r));
  }
  return broken;
}

// The refusal of an accepted record whose body does not apply.
record::Refused not_applied(const ApplySkip& skip, uint64_t seq, const Id16& device, record::Kind kind);

struct Hash32Hasher {
  size_t operator()(const Hash32& h) const noexcept;
};

// Who holds the objects of held, live files.
struct HeldIndex : ObjectHolders {
  struct Held {
    uint64_t size = 0;
    std::vector<Id16> devices;  // ascending, without repeats
  };
  std::unordered_map<Hash32, Held, Hash32Hasher> objects;
  std::set<Id16> devices;  // every device that has a view

  std::vector<Id16> holders(const Hash32& object) const override;
};

struct FolderManifests {
  Id16 folder{};
  std::map<Id16, WriterView> views;  // a device has a view once one of its records was applied
  std::set<Id16> forked;             // never read again

  std::vector<Want> wanted(const record::LedgerStreams& ledger, const Id16& own) const;
  // Reads and applies every wanted stream; the first storage or read error ends it,
  // leaving the views advanced so far.
  Result<PullReport> pull(const record::RecordStore& store, const record::LedgerStreams& ledger, const Id16& own,
                          record::RecordsRefused& tally);
  void insert_view(WriterView view);
  std::set<Hash32> reference_set() const;
  HeldIndex held_index() const;
};

}  // namespace brimlo::manifest3
