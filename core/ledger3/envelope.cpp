#include "core/ledger3/envelope.h"

#include "core/ledger3/checkpoint.h"
#include "core/quoted.h"
#include "core/record/accept.h"
#include "core/record/body.h"
#include "core/record/signer.h"
#include "core/record/writer.h"

namespace brimlo::ledger3 {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

uint64_t decimal(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// Signs with a borrowed key: the ledger seals with the caller's key for one call.
class BorrowedSigner : public record::RecordSigner {
 public:
  BorrowedSigner(const crypto::SigningKey& key, const Id16& device) : key_(key), device_(device) {}
  Id16 device() const override { return device_; }
  std::vector<uint8_t> sign(std::span<const uint8_t> message) const override { return key_.sign(message); }

 private:
  const crypto::SigningKey& key_;
  Id16 device_;
};

Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> compressed, uint64_t limit) {
  auto raw = record::decompress_limited(compressed, limit);
  if (!raw.ok()) return Error("record body does not decompress", ErrorKind::InvalidData);
  return std::move(raw).value();
}

Result<std::vector<uint8_t>> open_payload(const SignedRecord& rec, const record::RecordKeys& keys) {
  auto payload = rec.open_part(keys);
  if (!payload.ok()) return payload.refusal().to_error();
  return std::move(payload).value();
}

}  // namespace

std::optional<LedgerObject> LedgerObject::parse(std::string_view name) {
  constexpr std::string_view kRec = ".rec", kCheckpoint = "checkpoint-";
  if (!name.ends_with(kRec)) return std::nullopt;
  name.remove_suffix(kRec.size());
  const bool checkpoint = name.size() > 10 && name.starts_with(kCheckpoint);
  if (checkpoint) name.remove_prefix(kCheckpoint.size());
  if (name.find('-') != 16 || !all_digits(name.substr(0, 16))) return std::nullopt;
  std::string_view part = name.substr(17);
  if (part.size() != 4 || !all_digits(part)) return std::nullopt;
  LedgerObject o;
  o.seq = decimal(name.substr(0, 16));
  o.part = static_cast<uint16_t>(decimal(part));
  if (checkpoint) {
    o.type = Type::CheckpointPart;
    return o;
  }
  if (o.part != 0) return std::nullopt;
  return o;
}

Result<std::optional<crypto::SecretKey>> OneKey::kem_decapsulate(const Id16&, std::span<const uint8_t>) const {
  return Error("unavailable");
}

std::optional<crypto::VerifyingKey> OneSigner::signer_key(const Id16& device, record::Kind, const Id16&) const {
  if (device != device_) return std::nullopt;
  return key_;
}

bool OneSigner::may_write(const Id16& device, record::Kind kind, const Id16&, const record::KeyId&) const {
  return device == device_ && (kind == record::Kind::Checkpoint || kind == record::Kind::Batch);
}

Id16 device_bin_for(const crypto::VerifyingKey& key) { return record::device_id_of(key.to_bytes()); }

namespace envelope {

std::string storage_name(const SignedRecord& rec) {
  if (rec.kind == kCheckpointKind) return checkpoint::checkpoint_key(rec.device, rec.seq, rec.part);
  return checkpoint::batch_key(rec.device, rec.seq);
}

Result<std::vector<SignedRecord>> seal_compressed(const Header& header, const crypto::SecretKey& key,
                                                  std::span<const uint8_t> compressed,
                                                  const crypto::SigningKey& signer) {
  if (header.kind != kCheckpointKind && header.kind != kBatchKind)
    return Error("the ledger seals batches and checkpoints only");
  auto key_id = record::KeyId::parse(header.key_id);
  if (!key_id) return Error::fmt("key id {} is not one Brimlo writes", quoted(header.key_id));
  const auto kind = static_cast<record::Kind>(header.kind);
  BorrowedSigner sign(signer, header.device);
  OneKey keys(key);
  record::RecordWriter writer(sign, keys, header.vault);
  record::StreamRef stream{kind, header.scope, header.device, std::nullopt, std::nullopt};
  auto sealed = BRIMLO_TRY(writer.seal_compressed(stream, header.seq, header.seq, *key_id, compressed));
  std::vector<SignedRecord> parts;
  parts.reserve(sealed.parts.size());
  for (const auto& [name, bytes] : sealed.parts) {
    auto part = SignedRecord::decode(bytes);
    if (!part.ok()) return part.refusal().to_error();
    parts.push_back(std::move(part).value());
  }
  return parts;
}

Result<std::vector<uint8_t>> open_parts(std::span<const SignedRecord> parts, const crypto::SecretKey& key,
                                        uint64_t limit) {
  if (parts.empty()) return Error("a record without parts");
  const SignedRecord& first = parts.front();
  if (parts.size() != first.parts) return Error::fmt("record has {} of its {} parts", parts.size(), first.parts);
  for (size_t i = 0; i < parts.size(); ++i) {
    const SignedRecord& p = parts[i];
    if (p.part != i || p.parts != first.parts || p.kind != first.kind || p.vault != first.vault ||
        p.scope != first.scope || p.device != first.device || p.seq != first.seq || p.key_id != first.key_id)
      return Error::fmt("record part {} does not belong with the others", i);
  }
  OneKey keys(key);
  std::vector<uint8_t> joined;
  for (const auto& p : parts) {
    auto payload = BRIMLO_TRY(open_payload(p, keys));
    joined.insert(joined.end(), payload.begin(), payload.end());
  }
  return decompress(joined, limit);
}

Result<Accepted> accept_part(std::string_view name, std::span<const uint8_t> bytes, const Id16& vault,
                             const record::RecordTrust& trust, const crypto::SecretKey* key, uint64_t limit) {
  auto decoded = SignedRecord::decode(bytes);
  if (!decoded.ok()) return Error::fmt("{}: {}", name, decoded.refusal().display());
  NoKey no_key;
  record::Acceptor acceptor(no_key, trust, vault);
  const record::NamedPart named{std::string(name), std::vector<uint8_t>(bytes.begin(), bytes.end())};
  auto checked = acceptor.check_parts(std::span<const record::NamedPart>(&named, 1));
  if (!checked.ok()) return Error(checked.refusal().display(), ErrorKind::InvalidData);
  Accepted out{std::move(decoded).value(), std::nullopt};
  if (out.part.kind != kCheckpointKind && out.part.kind != kBatchKind)
    return Error::fmt("{} is not a batch or checkpoint", name);
  if (key) out.body = BRIMLO_TRY(LedgerRecord::open(out.part, *key, limit));
  return out;
}

}  // namespace envelope

Result<SignedRecord> LedgerRecord::seal_raw(const Header& header, const crypto::SecretKey& key,
                                            std::span<const uint8_t> compressed, const crypto::SigningKey& signer) {
  auto parts = BRIMLO_TRY(envelope::seal_compressed(header, key, compressed, signer));
  if (parts.size() != 1)
    return Error::fmt("a {} record of {} bytes does not fit one part",
                      header.kind == kBatchKind ? "batch" : "checkpoint", compressed.size());
  return std::move(parts.front());
}

Result<std::vector<uint8_t>> LedgerRecord::open(const SignedRecord& rec, const crypto::SecretKey& key,
                                                uint64_t limit) {
  auto payload = BRIMLO_TRY(open_payload(rec, OneKey(key)));
  return decompress(payload, limit);
}

}  // namespace brimlo::ledger3
