// The membership record store: reading every record of a kind from all the
// storages (a read needs every storage it is given), the writer that numbers,
// seals and places records, the device outbox that keeps what some storage
// still lacks, and the reader of the two streams every device shares.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/record/accept.h"
#include "core/record/store.h"
#include "core/record/writer.h"
#include "core/storage.h"

namespace brimlo::membership3 {

using record::Id16;
using record::Kind;
using record::NamedPart;
using record::RecordsRefused;
using record::StreamRef;

// Borrowed storage handles, in the caller's order.
using StorageList = std::span<Storage* const>;

// Keys and trust that hold nothing, where a record store only lists names.
class NoKeys final : public record::RecordKeys {
 public:
  std::optional<crypto::SecretKey> symmetric(const record::KeyId&) const override { return std::nullopt; }
  std::optional<kem::EncapsKey> kem_public(const Id16&) const override { return std::nullopt; }
  Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16&, std::span<const uint8_t>) const override {
    return std::optional<crypto::SecretKey>();
  }
};

class NoTrust final : public record::RecordTrust {
 public:
  std::optional<crypto::VerifyingKey> signer_key(const Id16&, Kind, const Id16&) const override {
    return std::nullopt;
  }
  bool may_write(const Id16&, Kind, const Id16&, const record::KeyId&) const override { return false; }
  bool seq_allowed(const Id16&, Kind, const Id16&, uint64_t, std::optional<uint32_t>,
                   const std::optional<Id16>&) const override {
    return true;
  }
  std::optional<record::Announcement> announcement(const Id16&, Kind, const Id16&, uint64_t) const override {
    return std::nullopt;
  }
};

// The streams of `kind` found under `prefix` on one storage, sorted by prefix text.
Result<std::vector<StreamRef>> streams(Storage& storage, Kind kind, std::string_view prefix);

namespace detail {
// Identity of one record across storages: (stream prefix, seq, content hash).
using RecordIdentity = std::tuple<std::string, uint64_t, crypto::Hash32>;
}  // namespace detail

// Every accepted record of the body's kind under `prefix`, from every storage in
// order; copies of one record are returned once, at the first storage's place.
// One storage's listing or read error fails the whole read.
template <typename B>
Result<std::vector<record::Record<B>>> read_all(StorageList storages, const Id16& vault, std::string_view prefix,
                                                const record::RecordKeys& keys, const record::RecordTrust& trust,
                                                RecordsRefused& tally) {
  const record::Acceptor acceptor(keys, trust, vault);
  std::vector<record::Record<B>> out;
  std::set<detail::RecordIdentity> seen;
  for (Storage* storage : storages) {
    auto found = BRIMLO_TRY(streams(*storage, B::kKind, prefix));
    const record::RecordStore store(*storage, acceptor);
    for (const auto& stream : found) {
      auto read = BRIMLO_TRY(store.read_after<B>(stream, 0, tally));
      const std::string stream_prefix = stream.prefix().value_or(std::string());
      for (auto& r : read.accepted) {
        if (seen.emplace(stream_prefix, r.header.seq, r.header.hash).second) out.push_back(std::move(r));
      }
    }
  }
  return out;
}

// The same read, for the body types whose callers name it so.
template <typename B>
Result<std::vector<record::Record<B>>> read_where(StorageList storages, const Id16& vault, std::string_view prefix,
                                                  const record::RecordKeys& keys, const record::RecordTrust& trust,
                                                  RecordsRefused& tally) {
  return read_all<B>(storages, vault, prefix, keys, trust, tally);
}

// Judges the parts of one record the caller fetched; a refusal is noted and
// gives none, as does a record with no parts at all.
template <typename B>
std::optional<record::Record<B>> accept_numbered(const Id16& vault, const record::RecordKeys& keys,
                                                 const record::RecordTrust& trust, std::span<const NamedPart> parts,
                                                 RecordsRefused& tally) {
  if (parts.empty()) return std::nullopt;
  const record::Acceptor acceptor(keys, trust, vault);
  auto outcome = acceptor.accept<B>(parts);
  switch (outcome.type) {
    case record::Outcome<B>::Type::Accepted: return std::move(outcome.record);
    case record::Outcome<B>::Type::Refused: tally.note(*outcome.refused); break;
    case record::Outcome<B>::Type::Unannounced: break;
  }
  return std::nullopt;
}

// ---- The shared numbered streams (vault epochs, one folder's epochs) ----

// Parts of one number as one storage holds them, sorted; none unless they make
// a whole record of one writer (each part's number, count and writer agree).
std::optional<std::vector<record::SignedRecord>> whole_record(std::vector<record::SignedRecord> parts);

// One distinct record found under a number.
struct Numbered {
  std::vector<NamedPart> parts;  // in part order, from the first storage that had it
  Id16 device{};                 // its writer
  crypto::Hash32 digest{};       // its content hash
};

// The verifying key of a writer, or none.
using KeyOf = std::function<std::optional<crypto::VerifyingKey>(const Id16&)>;

// Every storage must list; damaged, foreign, unsigned or unverifiable parts are
// passed over. A number listing several entries was written more than once.
Result<std::map<uint64_t, std::vector<Numbered>>> numbered(StorageList storages, const Id16& vault, Kind kind,
                                                           std::string_view prefix, const KeyOf& key_of);

}  // namespace brimlo::membership3
