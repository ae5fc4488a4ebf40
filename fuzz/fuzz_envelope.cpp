// The signed record envelope decoder on arbitrary bytes, and the acceptor's
// checks of a part stored under a well-formed name. Nothing may crash, hang or
// allocate beyond what the input can hold; a part that decodes encodes to bytes
// that decode to the same part.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/record/accept.h"
#include "core/record/envelope.h"

namespace {

using namespace brimlo;
using namespace brimlo::record;

class NoKeys : public RecordKeys {
 public:
  std::optional<crypto::SecretKey> symmetric(const KeyId&) const override { return std::nullopt; }
  std::optional<kem::EncapsKey> kem_public(const Id16&) const override { return std::nullopt; }
  Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16&, std::span<const uint8_t>) const override {
    return std::optional<crypto::SecretKey>();
  }
};

class NoTrust : public RecordTrust {
 public:
  std::optional<crypto::VerifyingKey> signer_key(const Id16&, Kind, const Id16&) const override {
    return std::nullopt;
  }
  bool may_write(const Id16&, Kind, const Id16&, const KeyId&) const override { return false; }
  bool seq_allowed(const Id16&, Kind, const Id16&, uint64_t, std::optional<uint32_t>,
                   const std::optional<Id16>&) const override {
    return false;
  }
  std::optional<Announcement> announcement(const Id16&, Kind, const Id16&, uint64_t) const override {
    return std::nullopt;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto part = SignedRecord::decode(in);
  NoKeys keys;
  NoTrust trust;
  if (part.ok()) {
    auto again = SignedRecord::decode(part->encode());
    if (!again.ok() || again->encode() != part->encode()) std::abort();
    (void)part->open_part(keys);  // plain parts are unframed, others find no key
    (void)part->message();
  } else {
    (void)part.refusal().display();
  }
  // The same bytes as a stored part of the stream their envelope (or a fixed one) names.
  Id16 vault{};
  StreamRef stream{Kind::Request, Id16{}, Id16{}, {}, {}};
  if (part.ok()) {
    vault = part->vault;
    stream = StreamRef{static_cast<Kind>(part->kind), part->scope, part->device, 1, part->device};
  }
  Acceptor acceptor(keys, trust, vault);
  std::vector<NamedPart> parts{{stream.part_name(part.ok() ? part->seq : 1, part.ok() ? part->part : 0).value(),
                                std::vector<uint8_t>(in.begin(), in.end())}};
  auto checked = acceptor.check_parts(parts);
  if (!checked.ok()) (void)checked.refusal().display();
  return 0;
}
