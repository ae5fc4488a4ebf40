#include "core/record/writer.h"

#include <optional>

#include <zstd.h>

#include "core/env/random.h"
#include "core/record/envelope.h"
#include "core/record/pad.h"

namespace brimlo::record {

Result<std::vector<uint8_t>> RecordWriter::compress(std::span<const uint8_t> encoded) {
  std::vector<uint8_t> out(ZSTD_compressBound(encoded.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), encoded.data(), encoded.size(), 3);
  if (ZSTD_isError(n)) return Error(fmt::format("zstd: {}", ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

Result<SealedRecord> RecordWriter::seal_compressed(const StreamRef& stream, uint64_t seq, uint64_t base,
                                                   const KeyId& key, std::span<const uint8_t> compressed) const {
  const Id16 device = signer_.device();
  if (device != stream.device) return Error("a device seals records only in its own streams");
  const std::string key_text = key.text();
  if (!key_fits(stream.kind, key, stream.scope, seq))
    return Error(fmt::format("key {} does not seal {} records in this scope", key_text, stream.kind));

  SealWith with = SealWith::Symmetric;
  std::optional<crypto::SecretKey> secret;  // wiped on every path when dropped
  std::optional<kem::EncapsKey> kem;
  if (key.type == KeyId::Type::Kem) {
    if (stream.recipient && *stream.recipient != key.id)
      return Error("a grant is sealed to the device its name gives");
    kem = keys_.kem_public(key.id);
    if (!kem) return Error(fmt::format("no KEM key for {}", key_text));
    with = SealWith::Kem;
  } else if (key.type == KeyId::Type::None) {
    with = SealWith::Plain;
  } else {
    secret = keys_.symmetric(key);
    if (!secret) return Error(fmt::format("key {} is not held", key_text));
  }

  // Counted before anything is split or allocated.
  const uint64_t per_part = max_payload(with);
  const uint64_t pieces = compressed.empty() ? 1 : (compressed.size() + per_part - 1) / per_part;
  if (pieces > kMaxParts)
    return Error(fmt::format("a {} record of {} bytes needs more than {} parts", stream.kind, compressed.size(),
                             kMaxParts));
  const auto parts = static_cast<uint16_t>(pieces);

  SealedRecord out;
  out.scope = stream.scope;
  out.seq = seq;
  out.base = base;
  out.part_count = parts;
  out.kind = stream.kind;
  std::vector<crypto::Hash32> hashes;
  for (uint16_t i = 0; i < parts; ++i) {
    auto name = stream.part_name(seq, i);
    if (!name) return Error(fmt::format("{} stream without its epoch or recipient", stream.kind));
    size_t off = static_cast<size_t>(i * per_part);
    auto piece = compressed.subspan(off, std::min<size_t>(per_part, compressed.size() - off));
    const uint64_t cls = size_class(piece.size(), with);
    auto framed = frame(piece, static_cast<size_t>(cls - encryption_overhead(with)));
    auto aad = body_aad(stream.kind, vault_, stream.scope, device, seq, i, parts, key_text);

    SignedRecord p;
    p.kind = static_cast<uint8_t>(stream.kind);
    p.vault = vault_;
    p.scope = stream.scope;
    p.device = device;
    p.seq = seq;
    p.part = i;
    p.parts = parts;
    p.key_id = key_text;
    if (with == SealWith::Plain) {
      p.body.assign(framed.span().begin(), framed.span().end());
    } else {
      std::array<uint8_t, 24> nonce;
      env::fill_random(nonce);
      if (with == SealWith::Kem) {
        auto enc = BRIMLO_TRY(kem->encapsulate());
        auto sealed = BRIMLO_TRY(crypto::encrypt_with_nonce(enc.shared.bytes(), nonce, aad, framed.span()));
        p.body = std::move(enc.ciphertext);
        p.body.insert(p.body.end(), sealed.begin(), sealed.end());
      } else {
        p.body = BRIMLO_TRY(crypto::encrypt_with_nonce(secret->bytes(), nonce, aad, framed.span()));
      }
    }
    p.hash = crypto::blake3(p.body);
    p.signature = signer_.sign(p.message());
    hashes.push_back(p.hash);
    auto bytes = p.encode();
    out.bytes += bytes.size();
    out.parts.emplace_back(std::move(*name), std::move(bytes));
  }
  out.hash = record_hash(hashes);
  return out;
}

}  // namespace brimlo::record
