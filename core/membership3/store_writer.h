// The writing side of the membership store. A record of a stream written by one
// device only is kept first in this device's mirror and outbox, so it never needs
// a storage at the moment of writing; the shared streams (vault epochs, folder
// epochs) need a storage that answers now, since only a storage can tell that
// another device already used the number.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/membership3/store.h"
#include "core/signing.h"

namespace brimlo::membership3 {

// This device's local record stores.
struct LocalStores {
  Storage* mirror = nullptr;  // "records3": a copy of every record this device wrote
  Storage* outbox = nullptr;  // "this device": records some metadata storage still lacks
  // Fewer storages were opened than the vault has: a record every opened one
  // took must still wait for the others.
  bool storages_left_out = false;
};

// "{name} is already on {on}: another device wrote it at the same time", of kind
// AlreadyExists as its outermost frame.
Error taken(std::string_view name, std::string_view on);
// Whether an error is that refusal of a number already used.
bool is_taken(const Error& e);

class Writer {
 public:
  Id16 vault{};
  Id16 device{};
  std::vector<Storage*> storages;  // the metadata storages opened; may be empty
  std::shared_ptr<const crypto::SigningKey> signing_key;
  std::optional<LocalStores> local;

  // The highest number listed on the storages, the mirror and the outbox, plus 1.
  Result<uint64_t> next_seq(const StreamRef& stream) const;

  // Numbers (unless `seq` is given), encodes, compresses, seals and places the
  // body; gives the number written. A number found taken is tried afresh up to
  // three times in all, unless the caller gave it.
  template <typename B>
  Result<uint64_t> write(const record::RecordKeys& keys, const StreamRef& stream, std::optional<uint64_t> seq,
                         const record::KeyId& seal_key, const B& body) const {
    if (storages.empty() && !local) return Error::fmt("no storage to write the {} record to", stream.kind);
    compact::Writer w;
    body.encode(w);
    auto compressed = BRIMLO_TRY(record::RecordWriter::compress(w.view()));
    const int attempts = seq ? 1 : 3;
    for (int attempt = 1;; ++attempt) {
      const uint64_t n = seq ? *seq : BRIMLO_TRY(next_seq(stream));
      auto placed = seal_and_place(keys, stream, n, seal_key, compressed);
      if (placed.ok()) return n;
      if (!is_taken(placed.error()) || attempt >= attempts) return std::move(placed).error();
    }
  }

  // Puts sealed parts (part 0 first) on the local stores and the storages.
  Status place(const StreamRef& stream, std::span<const NamedPart> parts) const;

 private:
  Status seal_and_place(const record::RecordKeys& keys, const StreamRef& stream, uint64_t seq,
                        const record::KeyId& seal_key, std::span<const uint8_t> compressed) const;
};

// ---- The outbox ----

// Record key (stream prefix and 16-digit number) to the names of its parts.
Result<std::map<std::string, std::vector<std::string>>> outbox_records(Storage& outbox);

struct OutboxFlush {
  uint64_t uploaded = 0;
  uint64_t waiting = 0;
  uint64_t conflicting = 0;
  friend bool operator==(const OutboxFlush&, const OutboxFlush&) = default;
};

// Uploads what waits in the outbox and removes what every storage holds.
Result<OutboxFlush> flush_outbox_to(Storage& outbox, StorageList targets, bool storages_left_out);

}  // namespace brimlo::membership3
