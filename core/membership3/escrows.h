// Escrows: a folder epoch's keys sealed under a key that only the vault's
// recovery key together with the vault key of epoch 0 gives, so the folders can
// be recovered after every device that held them is gone.
#pragma once

#include <cstdint>

#include "core/crypto.h"
#include "core/membership3.h"
#include "core/record/body.h"

namespace brimlo::membership3 {

struct EscrowRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Escrow;
  Id16 folder{};
  uint32_t epoch = 0;
  crypto::SecretKey key{std::array<uint8_t, 32>{}};
  crypto::SecretKey dedup_key{std::array<uint8_t, 32>{}};

  void encode(compact::Writer& w) const;
  static Result<EscrowRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;
};

// The key escrows are sealed with, from the recovery key, the vault id and the
// vault key of epoch 0.
crypto::SecretKey escrow_key(const crypto::SecretKey& recovery, const Id16& vault, const crypto::SecretKey& k3_0);

}  // namespace brimlo::membership3
