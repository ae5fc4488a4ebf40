// One device's picture of what every other device published about one folder:
// a `WriterView` per writing device, brought up to date from a storage by
// reading each device's manifest stream from where its view stands, and the
// devices whose streams were found forked.
#pragma once

#include <cstdint>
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
