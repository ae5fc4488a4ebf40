// Reading record streams from one storage: list a stream's records after a
// known seq, fetch the parts of each and hand them to the acceptor. Readers
// catch up from the last seq they handled; writers find the highest seq
// present before they choose their next one. A store keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/record/accept.h"
#include "core/record/kinds.h"
#include "core/storage.h"

namespace brimlo::record {

// At most this many records held back for their announcement per read.
inline constexpr size_t kMaxUnannounced = 64;
// No part is read beyond the largest valid one.
inline constexpr uint64_t kMaxPartBytes = storage::kRecordBound;

// One record found in a listing: its parts' names, as listed, and its seq.
struct Listed {
  std::vector<std::string> names;
  uint64_t seq = 0;
  friend bool operator==(const Listed&, const Listed&) = default;
};

template <typename B>
struct StreamRead {
  std::vector<Record<B>> accepted;     // in seq order
  std::vector<Record<B>> unannounced;  // in seq order
  std::vector<Refused> refused;        // in seq order
  // Listed records not read because the unannounced list was full; 0 when read to the end.
  uint64_t left = 0;
};

class RecordStore {
 public:
  RecordStore(Storage& storage, const Acceptor& acceptor) : storage_(storage), acceptor_(acceptor) {}
  // The store borrows its acceptor: a temporary would not outlive it.
  RecordStore(Storage&, const Acceptor&&) = delete;

  // The stream's records with seq above `after`, sorted by seq. Names that are
  // not parts of this stream are skipped without a word.
  Result<std::vector<Listed>> list_after(const StreamRef& stream, uint64_t after) const;
  // For readers that fetch records by name and accept them one by one.
  const Acceptor& acceptor() const { return acceptor_; }
  // The highest seq of the stream here; 0 when it has none.
  Result<uint64_t> highest_seq(const StreamRef& stream) const;
  // The (name, bytes) of the listed parts still present, in order; a part too
  // large to be one refuses its record without being read whole.
  Result<Either<std::vector<NamedPart>, Refused>> fetch(const Listed& listed) const;

  // Reads the stream after `after`, one record at a time, noting refusals in
  // `tally`. Stops once `kMaxUnannounced` records are held back, counting the rest.
  template <typename B>
  Result<StreamRead<B>> read_after(const StreamRef& stream, uint64_t after, RecordsRefused& tally) const {
    auto listed = BRIMLO_TRY(list_after(stream, after));
    StreamRead<B> out;
    for (size_t i = 0; i < listed.size(); ++i) {
      if (out.unannounced.size() >= kMaxUnannounced) {
        out.left = listed.size() - i;
        break;
      }
      auto parts = BRIMLO_TRY(fetch(listed[i]));
      if (!parts.ok()) {
        note(out.refused, std::move(parts).refusal(), tally);
        continue;
      }
      if (parts->empty()) {
        note(out.refused, vanished(listed[i]), tally);
        continue;
      }
      auto outcome = acceptor_.accept<B>(parts.value());
      switch (outcome.type) {
        case Outcome<B>::Type::Accepted: out.accepted.push_back(std::move(*outcome.record)); break;
        case Outcome<B>::Type::Unannounced: out.unannounced.push_back(std::move(*outcome.record)); break;
        case Outcome<B>::Type::Refused: note(out.refused, std::move(*outcome.refused), tally); break;
      }
    }
    return out;
  }

 private:
  static void note(std::vector<Refused>& refused, Refused r, RecordsRefused& tally) {
    tally.note(r);
    refused.push_back(std::move(r));
  }
  // Every part of the record went away after the listing.
  static Refused vanished(const Listed& listed);

  Storage& storage_;
  const Acceptor& acceptor_;
};

}  // namespace brimlo::record
