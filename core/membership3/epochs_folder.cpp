#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/membership3/epochs.h"

namespace brimlo::membership3 {

namespace {

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

// Reads a revocation's tail. Its refusals are worded as older writers' decoder
// words them, so every device reports a bad tail alike.
class TailReader {
 public:
  explicit TailReader(compact::Reader& r) : r_(r) {}

  Result<uint8_t> u8() {
    if (r_.done()) return end();
    return r_.u8();
  }
  Result<Id16> id() {
    if (r_.remaining() < 16) return end();
    return r_.array<16>();
  }
  Result<uint64_t> varint(size_t width) {
    const auto rest = r_.rest();
    auto v = width == 5 ? widen(r_.u32()) : r_.u64();
    if (v.ok()) return v;
    // Running out before the varint ends is the end of the buffer; a varint
    // that ends too late or too large did not terminate within its type.
    const bool ends = std::any_of(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(std::min(rest.size(), width)),
                                  [](uint8_t b) { return (b & 0x80) == 0; });
    if (!ends && rest.size() < width) return end();
    return invalid("Found a varint that didn't terminate. Is the usize too big for this platform?");
  }
  size_t remaining() const { return r_.remaining(); }

  static Error end() { return invalid("Hit the end of buffer, expected more data"); }

 private:
  static Result<uint64_t> widen(Result<uint32_t> v) {
    if (!v.ok()) return std::move(v).error();
    return uint64_t{*v};
  }
  compact::Reader& r_;
};

Result<StreamCut> read_cut(TailReader& t) {
  StreamCut c;
  c.kind = BRIMLO_TRY(t.u8());
  c.scope = BRIMLO_TRY(t.id());
  c.epoch = static_cast<uint32_t>(BRIMLO_TRY(t.varint(5)));
  c.recipient = BRIMLO_TRY(t.id());
  c.seq = BRIMLO_TRY(t.varint(10));
  return c;
}

constexpr size_t kCutMinBytes = 1 + 16 + 1 + 16 + 1;
constexpr size_t kParticipantMinBytes = 16 + 1 + 1 + 16;
constexpr size_t kRemovedMinBytes = 16 + 1;

}  // namespace

void StreamCut::encode(compact::Writer& w) const {
  w.u8(kind);
  encode_id(w, scope);
  w.u32(epoch);
  encode_id(w, recipient);
  w.u64(seq);
}

Result<StreamCut> StreamCut::decode(compact::Reader& r) {
  StreamCut c;
  c.kind = BRIMLO_TRY(r.u8());
  c.scope = BRIMLO_TRY(decode_id(r));
  c.epoch = BRIMLO_TRY(r.u32());
  c.recipient = BRIMLO_TRY(decode_id(r));
  c.seq = BRIMLO_TRY(r.u64());
  return c;
}

void FolderEpochRecord::encode(compact::Writer& w) const {
  encode_id(w, folder);
  w.u32(epoch);
  encode_id(w, issuer);
  w.length(participants.size());
  for (const auto& p : participants) p.encode(w);
  w.length(removed.size());
  for (const auto& x : removed) {
    encode_id(w, x.device);
    w.u64(x.cutoff_seq);
  }
}

Result<FolderEpochRecord> FolderEpochRecord::decode(compact::Reader& r) {
  FolderEpochRecord b;
  b.folder = BRIMLO_TRY(decode_id(r));
  b.epoch = BRIMLO_TRY(r.u32());
  b.issuer = BRIMLO_TRY(decode_id(r));
  const uint64_t n = BRIMLO_TRY(r.length(kParticipantMinBytes));
  b.participants.reserve(n);
  for (uint64_t i = 0; i < n; ++i) b.participants.push_back(BRIMLO_TRY(Participant::decode(r)));
  const uint64_t m = BRIMLO_TRY(r.length(kRemovedMinBytes));
  b.removed.reserve(m);
  for (uint64_t i = 0; i < m; ++i) {
    Removed x;
    x.device = BRIMLO_TRY(decode_id(r));
    x.cutoff_seq = BRIMLO_TRY(r.u64());
    b.removed.push_back(x);
  }
  return b;
}

Status FolderEpochRecord::check(const record::RecordHeader& h) const {
  if (h.scope == record::kZeroId || folder != h.scope) return invalid("folder differs from the record's scope");
  if (epoch == 0 || epoch != h.seq) return invalid("epoch differs from the record's number");
  if (issuer != h.device) return invalid("issuer is not the writer");
  if (participants.size() > kMaxEpochEntries || removed.size() > kMaxEpochEntries) return invalid("too many entries");
  std::set<Id16> staying;
  for (const auto& p : participants) staying.insert(p.device);
  for (const auto& x : removed)
    if (staying.contains(x.device)) return invalid("a device both stays and is removed");
  return {};
}

void RevocationRecord::encode(compact::Writer& w) const {
  encode_id(w, device);
  w.text(name);
  encode_id(w, by);
  w.u64(cutoff_seq);
  w.boolean(wipe);
  w.u32(epoch);
  if (!cuts) return;  // no tail, as records from before cut-offs
  w.option(true);
  w.length(cuts->size());
  for (const auto& c : *cuts) c.encode(w);
}

Result<RevocationRecord> RevocationRecord::decode(compact::Reader& r) {
  RevocationRecord b;
  b.device = BRIMLO_TRY(decode_id(r));
  b.name = BRIMLO_TRY(r.text());
  b.by = BRIMLO_TRY(decode_id(r));
  b.cutoff_seq = BRIMLO_TRY(r.u64());
  b.wipe = BRIMLO_TRY(r.boolean());
  b.epoch = BRIMLO_TRY(r.u32());
  return b;
}

Status RevocationRecord::take_tail(compact::Reader& rest) {
  if (rest.done()) return {};
  TailReader t(rest);
  const uint8_t tag = BRIMLO_TRY(t.u8());
  if (tag > 1) return invalid("Found an Option discriminant that wasn't 0 or 1");
  std::optional<std::vector<StreamCut>> read;
  if (tag == 1) {
    const uint64_t n = BRIMLO_TRY(t.varint(10));
    read.emplace();
    // Read as a stream: a count beyond the bytes fails where they run out.
    read->reserve(std::min<uint64_t>(n, t.remaining() / kCutMinBytes));
    for (uint64_t i = 0; i < n; ++i) read->push_back(BRIMLO_TRY(read_cut(t)));
  }
  if (t.remaining() > 0) return invalid(fmt::format("{} bytes after the body", t.remaining()));
  cuts = std::move(read);
  return {};
}

std::vector<uint32_t> FolderEpochs::unresolved() const {
  std::vector<uint32_t> out;
  for (const auto& [epoch, devices] : forks) out.push_back(epoch);
  return out;
}

Status FolderEpochs::resolve(uint32_t epoch, const Id16& device) {
  auto it = forks.find(epoch);
  if (it == forks.end()) return Error::fmt("folder epoch {} has no second record to choose from", epoch);
  if (!it->second.contains(device)) return Error::fmt("no record of folder epoch {} was written by that device", epoch);
  chosen.insert_or_assign(epoch, device);
  return {};
}

bool FolderEpochs::removed_at(const Id16& device, uint32_t epoch) const {
  for (auto it = records.upper_bound(epoch); it != records.begin();) {
    const auto& rec = (--it)->second;
    for (const auto& x : rec.removed)
      if (x.device == device) return true;
    for (const auto& p : rec.participants)
      if (p.device == device) return false;
  }
  return false;
}

std::optional<Role> FolderEpochs::role_kept(const Id16& device, uint32_t epoch) const {
  for (auto it = records.upper_bound(epoch); it != records.begin();) {
    for (const auto& p : (--it)->second.participants)
      if (p.device == device) return p.role;
  }
  return std::nullopt;
}

}  // namespace brimlo::membership3
