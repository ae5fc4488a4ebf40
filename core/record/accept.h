// Record acceptance: nothing read from a storage is believed until the
// acceptor has checked the parts' names and envelopes, the writer's trust and
// rights, every signature, the sealed body, the ledger announcement and the
// body's own check. A refusal is a value that names the record and the reason.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/record/body.h"
#include "core/record/either.h"
#include "core/record/envelope.h"
#include "core/record/keys.h"
#include "core/record/kinds.h"
#include "core/record/trust.h"
#include "core/record/signer.h"
#include "core/signing.h"

namespace brimlo::record {

// Why a record is refused: a Junk reason, or one that concerns the record as a whole.
struct Incomplete {
  uint16_t present = 0;
  uint16_t claimed = 0;
  friend bool operator==(const Incomplete&, const Incomplete&) = default;
};
struct Unannounced {
  friend bool operator==(const Unannounced&, const Unannounced&) = default;
};
struct NotAsAnnounced {
  friend bool operator==(const NotAsAnnounced&, const NotAsAnnounced&) = default;
};
using Refusal = std::variant<Junk, Incomplete, Unannounced, NotAsAnnounced>;

// A refused record, reported under one of its part names.
struct Refused {
  std::string name;
  Refusal reason;
  uint64_t seq = 0;
  std::optional<Id16> device;
  uint8_t kind = 0;  // 0 when not known

  std::string display() const;
  const Junk* junk() const { return std::get_if<Junk>(&reason); }
};

// With a decoded part, seq and device come from its envelope and the kind from
// the envelope when it is a kind (else from the parsed name); without one, all
// three come from the parsed name, or are 0, none and 0.
Refused refused(std::string name, const SignedRecord* part, const RecordName* parsed, Refusal reason);

// A name read as kinds 1 to 28 in turn: the first reading that parses, if any.
std::optional<RecordName> provisional_name(std::string_view name);

// The tally of refused records, each part name counted once.
struct RecordsRefused {
  std::set<std::string> names;
  std::map<std::string, uint64_t> by_kind;
  // False (and nothing counted) for Incomplete, Unannounced and names already counted.
  bool note(const Refused& r);
};

using NamedPart = std::pair<std::string, std::vector<uint8_t>>;

// What `check_parts` gives: the parts of one record, in part order.
struct Checked {
  std::vector<std::string> names;
  std::vector<SignedRecord> parts;
  std::optional<uint32_t> epoch;
  KeyId key;
  uint64_t bytes = 0;
  std::optional<Id16> recipient;
  Kind kind = Kind::Manifest;
};

template <typename B>
struct Outcome {
  enum class Type : uint8_t { Accepted, Unannounced, Refused };
  Type type = Type::Refused;
  std::optional<Record<B>> record;  // Accepted and Unannounced
  std::optional<Refused> refused;   // Refused

  static Outcome accepted(Record<B> r) { return {Type::Accepted, std::move(r), std::nullopt}; }
  static Outcome unannounced(Record<B> r) { return {Type::Unannounced, std::move(r), std::nullopt}; }
  static Outcome refuse(Refused r) { return {Type::Refused, std::nullopt, std::move(r)}; }
};

class Acceptor {
 public:
  Acceptor(const RecordKeys& keys, const RecordTrust& trust, const Id16& vault)
      : keys_(keys), trust_(trust), vault_(vault) {}
  // The acceptor borrows its keys and trust: temporaries would not outlive it.
  Acceptor(const RecordKeys&&, const RecordTrust&, const Id16&) = delete;
  Acceptor(const RecordKeys&, const RecordTrust&&, const Id16&) = delete;

  Either<Checked, Refused> check_parts(std::span<const NamedPart> parts) const;

  template <typename B>
  Either<Record<B>, Refused> open(const Checked& c) const {
    auto joined = open_payloads(c);
    if (!joined.ok()) return std::move(joined).refusal();
    auto body = decode_body_limited<B>(joined.value());
    if (!body.ok()) return refuse(c, std::move(body).refusal());
    if (c.kind == Kind::Device) {
      if (auto bad = check_self_signed(c, body->carried_signing_key())) return std::move(*bad);
    }
    return Record<B>{std::move(body).value(), header(c)};
  }

  template <typename B>
  Outcome<B> finish(Record<B> r) const {
    switch (check_announced(r.header, r.body.chain_link())) {
      case Announced::Unknown: return Outcome<B>::unannounced(std::move(r));
      case Announced::Differs: return Outcome<B>::refuse(finish_refused(r.header, NotAsAnnounced{}));
      case Announced::Matches: break;
    }
    if (auto st = r.body.check(r.header); !st.ok())
      return Outcome<B>::refuse(finish_refused(r.header, Junk(Junk::Reason::BadBody, st.error().full())));
    return Outcome<B>::accepted(std::move(r));
  }

  template <typename B>
  Outcome<B> accept(std::span<const NamedPart> parts) const {
    auto c = check_parts(parts);
    if (!c.ok()) return Outcome<B>::refuse(std::move(c).refusal());
    auto r = open<B>(c.value());
    if (!r.ok()) return Outcome<B>::refuse(std::move(r).refusal());
    return finish(std::move(r).value());
  }

 private:
  enum class Announced : uint8_t { Matches, Unknown, Differs };

  Either<std::vector<uint8_t>, Refused> open_payloads(const Checked& c) const;
  static Refused refuse(const Checked& c, Refusal why);
  std::optional<Refused> check_self_signed(const Checked& c, const std::optional<std::vector<uint8_t>>& key) const;
  static RecordHeader header(const Checked& c);
  Announced check_announced(const RecordHeader& h, const std::optional<ChainLink>& link) const;
  static Refused finish_refused(const RecordHeader& h, Refusal why);

  const RecordKeys& keys_;
  const RecordTrust& trust_;
  Id16 vault_;
};

}  // namespace brimlo::record
