// What block maps ask of the merged ledger view: the announced block-map
// streams of a folder, which storages hold a pack live, and which folder a
// pack was stored for. The ledger is the authority on what was published;
// the view answers, the readers and the writer only ask.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/record/kinds.h"

namespace brimlo::blockmap {

// One record of a stream as the ledger announced it.
struct Announced {
  uint64_t base = 0;  // equal to the record's own seq for a base
  uint16_t parts = 0;
  crypto::Hash32 body_hash{};  // the record hash
  uint64_t size = 0;           // stored bytes of all its parts
  friend bool operator==(const Announced&, const Announced&) = default;
};

// The announcements of one device's block-map stream of a folder.
struct MapStream {
  record::Id16 device{};
  std::map<uint64_t, Announced> announced;

  // The seq of the newest announced base record; none when no announcement is a base.
  std::optional<uint64_t> base() const {
    for (auto it = announced.rbegin(); it != announced.rend(); ++it)
      if (it->second.base == it->first) return it->first;
    return std::nullopt;
  }
};

class MapLedger {
 public:
  virtual ~MapLedger() = default;
  // The folder's block-map streams, in device order.
  virtual std::vector<MapStream> map_streams(const record::Id16& folder) const = 0;
  // The storages that hold a live copy of the pack, ascending; empty for an unknown pack.
  virtual std::vector<std::string> holders(const crypto::Hash32& pack) const = 0;
  // The folder the pack was stored for, when the ledger knows it.
  virtual std::optional<record::Id16> pack_folder(const crypto::Hash32& pack) const = 0;
};

}  // namespace brimlo::blockmap
