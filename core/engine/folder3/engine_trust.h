// The trust the engine gives folder records: the membership's rules, with the
// ledger view answering which records were announced.
#pragma once

#include <optional>

#include "core/engine/members3.h"
#include "core/ledger3/view.h"
#include "core/membership3/trust.h"

namespace brimlo::engine::folder3 {

class EngineTrust final : public record::RecordTrust {
 public:
  // Borrows both: they must outlive the trust.
  EngineTrust(const Members3& members, const ledger3::LedgerView& view)
      : rules_(members.devices, members.revoked, &members.folders, &members.members), view_(view) {}

  std::optional<crypto::VerifyingKey> signer_key(const Id16& device, record::Kind kind,
                                                 const Id16& scope) const override {
    return rules_.signer_key(device, kind, scope);
  }
  bool may_write(const Id16& device, record::Kind kind, const Id16& scope, const record::KeyId& key) const override {
    return rules_.may_write(device, kind, scope, key);
  }
  bool seq_allowed(const Id16& device, record::Kind kind, const Id16& scope, uint64_t seq,
                   std::optional<uint32_t> epoch, const std::optional<Id16>& recipient) const override {
    return rules_.seq_allowed(device, kind, scope, seq, epoch, recipient);
  }
  std::optional<record::Announcement> announcement(const Id16& device, record::Kind kind, const Id16& scope,
                                                   uint64_t seq) const override;

 private:
  membership3::Trust rules_;
  const ledger3::LedgerView& view_;
};

// Whether the device is one of the vault's devices or a member of the folder.
bool belongs(const Members3& members, const Id16& device, const Id16& folder);

}  // namespace brimlo::engine::folder3
