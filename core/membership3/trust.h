// The trust rules of membership records and of a vault's folder data records:
// a writer is classified for the folder it writes in, and the record kind says
// which classes may write it. A removed device keeps the records it wrote
// before its cut-off, and only of the kinds that outlive a removal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "core/membership3/devices.h"
#include "core/membership3/folders.h"
#include "core/membership3/members.h"
#include "core/record/trust.h"

namespace brimlo::membership3 {

enum class WriterClass { OwnerDevice, EditorDevice, ViewerDevice, PlainDevice, MemberEditor, MemberViewer, Stranger };

class Trust final : public record::RecordTrust {
 public:
  // Borrows all four: they must outlive the trust.
  Trust(const DeviceRegistry& devices, const std::set<Id16>& removed, const FolderRegistry* folders = nullptr,
        const MemberRegistry* members = nullptr);

  WriterClass writer_class(const Id16& device, const Id16& folder, uint32_t epoch) const;
  WriterClass member_class(const Id16& device, const Id16& folder, uint32_t epoch) const;

  std::optional<crypto::VerifyingKey> signer_key(const Id16& device, record::Kind kind,
                                                 const Id16& scope) const override;
  bool may_write(const Id16& device, record::Kind kind, const Id16& scope, const record::KeyId& key) const override;
  bool seq_allowed(const Id16& device, record::Kind kind, const Id16& scope, uint64_t seq,
                   std::optional<uint32_t> epoch, const std::optional<Id16>& recipient) const override;
  std::optional<record::Announcement> announcement(const Id16&, record::Kind, const Id16&,
                                                   uint64_t) const override {
    return std::nullopt;
  }

 private:
  bool is_vault_device(const Id16& device) const { return devices_.devices.contains(device); }
  bool is_current(const Id16& device) const { return !removed_.contains(device); }
  bool vault_may_write(const Id16& device, record::Kind kind, const Id16& scope, const record::KeyId& key) const;
  bool member_may_write(const Id16& device, record::Kind kind, const Id16& scope, const record::KeyId& key) const;

  const DeviceRegistry& devices_;
  const std::set<Id16>& removed_;
  const FolderRegistry* folders_;
  const MemberRegistry* members_;
  // Vault devices' keys, loaded once: loading a key expands its ML-DSA matrix.
  std::map<Id16, crypto::VerifyingKey> keys_;
};

}  // namespace brimlo::membership3
