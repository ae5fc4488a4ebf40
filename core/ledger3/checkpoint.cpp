#include "core/ledger3/checkpoint.h"

#include "core/ledger3/envelope.h"
#include "core/record/body.h"
#include "core/record/compact.h"
#include "core/record/writer.h"

namespace brimlo::ledger3 {

namespace {

bool zero_scope(const SignedRecord& rec) { return rec.scope == Id16{}; }

}  // namespace

void Checkpoint::encode(compact::Writer& w) const {
  w.raw(device);
  w.u64(seq);
  w.raw(hash);
  w.i64(time_utc);
  view.encode(w);
}

Result<Checkpoint> Checkpoint::decode(compact::Reader& r) {
  Checkpoint c;
  c.device = BRIMLO_TRY(r.array<16>());
  c.seq = BRIMLO_TRY(r.u64());
  c.hash = BRIMLO_TRY(r.array<32>());
  c.time_utc = BRIMLO_TRY(r.i64());
  c.view = BRIMLO_TRY(LedgerView::decode(r));
  return c;
}

Result<std::vector<SignedRecord>> Checkpoint::seal(const Id16& vault, const crypto::SecretKey& key,
                                                   const std::string& key_id,
                                                   const crypto::SigningKey& signer) const {
  compact::Writer w;
  encode(w);
  auto compressed = BRIMLO_TRY(record::RecordWriter::compress(w.view()));
  Header header;
  header.key_id = key_id;
  header.vault = vault;
  header.device = device;
  header.seq = seq;
  header.kind = kCheckpointKind;
  return envelope::seal_compressed(header, key, compressed, signer);
}

Result<Checkpoint> Checkpoint::open(std::span<const SignedRecord> parts, const crypto::SecretKey& key) {
  if (parts.empty()) return Error("a checkpoint without parts");
  const SignedRecord& first = parts.front();
  if (first.kind != kCheckpointKind || !zero_scope(first)) return Error("not a checkpoint record");
  const auto body = BRIMLO_TRY(envelope::open_parts(parts, key, kCheckpointOpenLimit));
  compact::Reader r(body);
  auto cp = BRIMLO_TRY(decode(r));
  if (cp.device != first.device || cp.seq != first.seq) return Error("checkpoint body does not match its envelope");
  return cp;
}

Result<Checkpoint::Accepted> Checkpoint::accept(std::span<const record::NamedPart> parts, const Id16& vault,
                                                const record::RecordTrust& trust, const crypto::SecretKey& key) {
  if (parts.empty()) return Error("a checkpoint without parts");
  auto first = SignedRecord::decode(parts.front().second);
  if (!first.ok()) return Error::fmt("checkpoint: {}", first.refusal().display());
  OneKey keys(key);
  record::Acceptor acceptor(keys, trust, vault);
  auto checked = acceptor.check_parts(parts);
  if (!checked.ok()) return Error(checked.refusal().display(), ErrorKind::InvalidData);
  std::vector<uint8_t> joined;
  for (const SignedRecord& p : checked->parts) {
    auto payload = p.open_part(keys);
    if (!payload.ok()) return payload.refusal().to_error();
    joined.insert(joined.end(), payload->begin(), payload->end());
  }
  const auto body = BRIMLO_TRY(record::decompress_limited(joined, kCheckpointOpenLimit));
  compact::Reader r(body);
  auto cp = BRIMLO_TRY(decode(r));
  if (!r.done()) return Error::fmt("{} bytes after the body", r.remaining());
  // Signed by the ledger's own device, a checkpoint can be neither a device
  // record nor an announced one: the trust admits batches and checkpoints only.
  const SignedRecord& head = checked->parts.front();
  if (cp.device != head.device || cp.seq != head.seq)
    return Error(record::refused(checked->names.front(), &head, nullptr,
                                 record::Junk(record::Junk::Reason::BadBody,
                                              "checkpoint body does not match its envelope"))
                     .display(),
                 ErrorKind::InvalidData);
  if (head.kind != kCheckpointKind || !zero_scope(head)) return Error("not a checkpoint record");
  return Accepted{std::move(cp), std::move(checked).value().parts};
}

namespace checkpoint {

namespace {

std::string key_of(record::Kind kind, const record::Id16& device, uint64_t seq, uint16_t part) {
  // Ledger streams need neither an epoch nor a recipient, so a name always exists.
  return *record::StreamRef{kind, record::kZeroId, device, std::nullopt, std::nullopt}.part_name(seq, part);
}

}  // namespace

std::string batch_key(const record::Id16& device, uint64_t seq) { return key_of(record::Kind::Batch, device, seq, 0); }

std::string checkpoint_key(const record::Id16& device, uint64_t seq, uint16_t part) {
  return key_of(record::Kind::Checkpoint, device, seq, part);
}

}  // namespace checkpoint

}  // namespace brimlo::ledger3
