#include "core/record/accept.h"

#include <algorithm>
#include <numeric>

#include "core/record/pad.h"

namespace brimlo::record {
namespace {

using R = Junk::Reason;

bool body_matches_hash(const SignedRecord& p) { return crypto::blake3(p.body) == p.hash; }

}  // namespace

std::optional<RecordName> provisional_name(std::string_view name) {
  for (uint8_t k = 1; k <= kKindCount; ++k)
    if (auto n = RecordName::parse_as(static_cast<Kind>(k), name)) return n;
  return std::nullopt;
}

std::string Refused::display() const {
  auto kind_text = kind_report_name(kind);
  auto dev = device ? hex16(*device) : std::string("?");
  return std::visit(
      [&](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Junk>)
          return fmt::format("record {} {} of {} refused: {}", kind_text, seq, dev, r.display());
        else if constexpr (std::is_same_v<T, Incomplete>)
          return fmt::format("record {} {} of {} is incomplete: {} of {} parts", kind_text, seq, dev, r.present,
                             r.claimed);
        else if constexpr (std::is_same_v<T, Unannounced>)
          return fmt::format("record {} {} of {} waits for the batch that announces it", kind_text, seq, dev);
        else
          return fmt::format("record {} {} of {} does not match what its batch announced", kind_text, seq, dev);
      },
      reason);
}

Refused refused(std::string name, const SignedRecord* part, const RecordName* parsed, Refusal reason) {
  Refused r{std::move(name), std::move(reason), 0, std::nullopt, 0};
  if (part) {
    r.seq = part->seq;
    r.device = part->device;
    if (kind_from_u8(part->kind))
      r.kind = part->kind;
    else if (parsed)
      r.kind = static_cast<uint8_t>(parsed->kind);
  } else if (parsed) {
    r.seq = parsed->seq;
    r.device = parsed->device;
    r.kind = static_cast<uint8_t>(parsed->kind);
  }
  return r;
}

bool RecordsRefused::note(const Refused& r) {
  if (std::holds_alternative<Incomplete>(r.reason) || std::holds_alternative<Unannounced>(r.reason)) return false;
  if (!names.insert(r.name).second) return false;
  ++by_kind[std::string(kind_report_name(r.kind))];
  return true;
}

Either<Checked, Refused> Acceptor::check_parts(std::span<const NamedPart> input) const {
  if (input.empty()) return refused("", nullptr, nullptr, Incomplete{0, 0});
  struct Part {
    const std::string* name;
    SignedRecord rec;
    RecordName parsed;
  };
  std::vector<Part> parts;
  parts.reserve(std::min<size_t>(input.size(), kMaxParts + 1));
  for (const auto& stored : input) {
    const std::string& name = stored.first;  // a plain reference: lambdas below capture it
    auto decoded = SignedRecord::decode(stored.second);
    if (!decoded.ok()) {
      auto guess = provisional_name(name);
      return refused(name, nullptr, guess ? &*guess : nullptr, std::move(decoded).refusal());
    }
    SignedRecord rec = std::move(decoded).value();
    const Kind kind = static_cast<Kind>(rec.kind);
    auto mismatch = [&](const char* field) { return refused(name, &rec, nullptr, Junk(R::NameMismatch, field)); };
    auto parsed = RecordName::parse_as(kind, name);
    if (!parsed) return mismatch("kind");
    if (rec.vault != vault_) return refused(name, &rec, nullptr, Junk(R::WrongVault));
    if (kind_has_scope(kind) && parsed->scope != rec.scope) return mismatch("scope");
    if (parsed->device && *parsed->device != rec.device) return mismatch("device");
    if (parsed->seq != rec.seq) return mismatch("seq");
    if (parsed->part != rec.part) return mismatch("part");
    auto key = KeyId::parse(rec.key_id);  // decoding checked that it parses
    if (key->type == KeyId::Type::Kem && parsed->recipient && *parsed->recipient != key->id)
      return mismatch("recipient");
    parts.push_back(Part{&name, std::move(rec), std::move(*parsed)});
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.rec.part < b.rec.part; });

  const Part& first = parts.front();
  auto refuse_first = [&](Refusal why) { return refused(*first.name, &first.rec, nullptr, std::move(why)); };
  for (size_t i = 1; i < parts.size(); ++i) {
    const auto& a = first.rec;
    const auto& b = parts[i].rec;
    if (b.kind != a.kind || b.scope != a.scope || b.device != a.device || b.seq != a.seq || b.parts != a.parts ||
        b.key_id != a.key_id || parts[i].parsed.epoch != first.parsed.epoch ||
        parts[i].parsed.recipient != first.parsed.recipient || b.part == parts[i - 1].rec.part)
      return refuse_first(Junk(R::PartsDisagree));
  }
  if (parts.size() != first.rec.parts)
    return refuse_first(Incomplete{static_cast<uint16_t>(std::min<size_t>(parts.size(), UINT16_MAX)), first.rec.parts});

  const Kind kind = static_cast<Kind>(first.rec.kind);
  const auto& dev = first.rec.device;
  const auto& scope = first.rec.scope;
  // A device record carries its writer's key; its signatures are checked when it is opened.
  if (kind != Kind::Device) {
    auto key = trust_.signer_key(dev, kind, scope);
    if (!key) return refuse_first(Junk(R::UnknownSigner));
    for (const auto& p : parts)
      if (!body_matches_hash(p.rec) || !p.rec.verify_signature(*key).ok()) return refuse_first(Junk(R::BadSignature));
  }
  const KeyId key = *KeyId::parse(first.rec.key_id);
  if (!trust_.may_write(dev, kind, scope, key)) return refuse_first(Junk(R::NotAllowed));
  if (!trust_.seq_allowed(dev, kind, scope, first.rec.seq, first.parsed.epoch, first.parsed.recipient))
    return refuse_first(Junk(R::NotAllowed));

  Checked c;
  c.epoch = first.parsed.epoch;
  c.recipient = first.parsed.recipient;
  c.key = key;
  c.kind = kind;
  for (auto& p : parts) {
    c.names.push_back(*p.name);
    c.parts.push_back(std::move(p.rec));
  }
  for (const auto& [name, bytes] : input) c.bytes += bytes.size();
  return c;
}

Refused Acceptor::refuse(const Checked& c, Refusal why) {
  return refused(c.names.front(), &c.parts.front(), nullptr, std::move(why));
}

Either<std::vector<uint8_t>, Refused> Acceptor::open_payloads(const Checked& c) const {
  std::vector<uint8_t> joined;
  for (const auto& p : c.parts) {
    auto payload = p.open_part(keys_);
    if (!payload.ok()) return refuse(c, std::move(payload).refusal());
    if (joined.empty())
      joined = std::move(payload).value();
    else
      joined.insert(joined.end(), payload->begin(), payload->end());
  }
  return joined;
}

std::optional<Refused> Acceptor::check_self_signed(const Checked& c,
                                                   const std::optional<std::vector<uint8_t>>& key_bytes) const {
  if (!key_bytes) return refuse(c, Junk(R::BadBody, "no signing key"));
  if (device_id_of(*key_bytes) != c.parts.front().device) return refuse(c, Junk(R::BadSignature));
  auto key = crypto::VerifyingKey::from_bytes(*key_bytes);
  if (!key.ok()) return refuse(c, Junk(R::BadSignature));
  for (const auto& p : c.parts)
    if (!body_matches_hash(p) || !p.verify_signature(*key).ok()) return refuse(c, Junk(R::BadSignature));
  return std::nullopt;
}

RecordHeader Acceptor::header(const Checked& c) {
  const auto& p = c.parts.front();
  RecordHeader h;
  h.epoch = c.epoch;
  h.key = c.key;
  h.vault = p.vault;
  h.scope = p.scope;
  h.device = p.device;
  h.seq = p.seq;
  h.hash = record_hash(c.parts);
  h.bytes = c.bytes;
  h.part_count = p.parts;
  h.recipient = c.recipient;
  h.kind = c.kind;
  return h;
}

Acceptor::Announced Acceptor::check_announced(const RecordHeader& h, const std::optional<ChainLink>& link) const {
  switch (h.kind) {
    case Kind::Manifest: case Kind::BlockMap: case Kind::Trash: case Kind::Snapshot: break;
    default: return Announced::Matches;
  }
  auto a = trust_.announcement(h.device, h.kind, h.scope, h.seq);
  if (!a) return Announced::Unknown;
  if (a->parts != h.part_count || a->hash != h.hash) return Announced::Differs;
  if (link && link->base != h.seq) {
    if (h.seq < 2) return Announced::Differs;
    auto prev = trust_.announcement(h.device, h.kind, h.scope, h.seq - 1);
    if (!prev) return Announced::Unknown;
    if (prev->hash != link->previous) return Announced::Differs;
  }
  return Announced::Matches;
}

Refused Acceptor::finish_refused(const RecordHeader& h, Refusal why) {
  StreamRef s{h.kind, h.scope, h.device, h.epoch, h.recipient};
  Refused r{s.part_name(h.seq, 0).value_or(""), std::move(why), h.seq, h.device, static_cast<uint8_t>(h.kind)};
  return r;
}

}  // namespace brimlo::record
