#include "core/membership3/trust.h"

namespace brimlo::membership3 {

namespace {

using record::Kind;
using KeyType = record::KeyId::Type;

WriterClass vault_class_of(std::optional<Role> role, WriterClass none) {
  if (!role) return none;
  switch (*role) {
    case Role::Owner: return WriterClass::OwnerDevice;
    case Role::Editor: return WriterClass::EditorDevice;
    case Role::Viewer: return WriterClass::ViewerDevice;
  }
  return none;
}

WriterClass member_class_of(std::optional<Role> role) {
  if (!role) return WriterClass::Stranger;
  return *role == Role::Viewer ? WriterClass::MemberViewer : WriterClass::MemberEditor;
}

// The kinds a removed device's signature still vouches for.
bool outlives_removal(Kind kind, const Id16& scope) {
  const auto k = static_cast<uint8_t>(kind);
  if (scope == record::kZeroId) return k >= 1 && k <= 4;
  switch (kind) {
    case Kind::Manifest:
    case Kind::BlockMap:
    case Kind::Trash:
    case Kind::Snapshot:
    case Kind::ShareEpoch:
    case Kind::Grant:
    case Kind::Folder:
    case Kind::Escrow: return true;
    default: return false;
  }
}

bool is_folder_data(Kind kind) { return kind == Kind::Manifest || kind == Kind::BlockMap || kind == Kind::Trash; }

}  // namespace

Trust::Trust(const DeviceRegistry& devices, const std::set<Id16>& removed, const FolderRegistry* folders,
             const MemberRegistry* members)
    : devices_(devices), removed_(removed), folders_(folders), members_(members) {
  for (const auto& [id, entry] : devices.devices) {
    if (auto key = crypto::VerifyingKey::from_bytes(entry.first.signing_key); key.ok()) keys_.emplace(id, *key);
  }
}

WriterClass Trust::writer_class(const Id16& device, const Id16& folder, uint32_t epoch) const {
  if (!is_vault_device(device)) return member_class(device, folder, epoch);
  if (!folders_) return WriterClass::PlainDevice;
  if (auto role = folders_->writer_role(device, folder, epoch)) return vault_class_of(role, WriterClass::PlainDevice);
  if (!is_current(device)) return vault_class_of(folders_->former_role(device, folder), WriterClass::PlainDevice);
  return WriterClass::PlainDevice;
}

WriterClass Trust::member_class(const Id16& device, const Id16& folder, uint32_t epoch) const {
  if (!members_ || !folders_ || !members_->members().contains({folder, device})) return WriterClass::Stranger;
  if (auto role = folders_->writer_role(device, folder, epoch)) return member_class_of(role);
  if (!is_current(device)) return member_class_of(folders_->former_role(device, folder));
  return WriterClass::Stranger;
}

std::optional<crypto::VerifyingKey> Trust::signer_key(const Id16& device, Kind kind, const Id16& scope) const {
  if (!is_current(device) && !outlives_removal(kind, scope)) return std::nullopt;
  if (auto it = keys_.find(device); it != keys_.end()) return it->second;
  if ((is_folder_data(kind) || kind == Kind::Batch) && scope != record::kZeroId && members_)
    return members_->signing_key(scope, device);
  return std::nullopt;
}

bool Trust::may_write(const Id16& device, Kind kind, const Id16& scope, const record::KeyId& key) const {
  const auto k = static_cast<uint8_t>(kind);
  if (k < 1 || k > record::kKindCount) return false;
  return is_vault_device(device) ? vault_may_write(device, kind, scope, key)
                                 : member_may_write(device, kind, scope, key);
}

bool Trust::vault_may_write(const Id16& device, Kind kind, const Id16& scope, const record::KeyId& key) const {
  const bool meta = key.type == KeyType::Meta;
  const bool current = is_current(device);
  auto cls = [&] { return writer_class(device, scope, key.n); };
  switch (kind) {
    case Kind::Manifest:
    case Kind::BlockMap:
    case Kind::Trash: {
      if (!meta) return false;
      const auto c = cls();
      return c == WriterClass::OwnerDevice || c == WriterClass::EditorDevice;
    }
    case Kind::Access: {
      if (!meta || !current) return false;
      const auto c = cls();
      return c == WriterClass::OwnerDevice || c == WriterClass::EditorDevice || c == WriterClass::ViewerDevice;
    }
    case Kind::Notes:
    case Kind::Thumbs: {
      if (!meta || !current) return false;
      const auto c = cls();
      return c == WriterClass::OwnerDevice || c == WriterClass::EditorDevice;
    }
    case Kind::ShareEpoch:
    case Kind::Folder:
    case Kind::Escrow: return true;
    case Kind::Grant: return scope != record::kZeroId || current;
    case Kind::Strongroom: {
      if (!current || !folders_) return false;
      const FolderState* state = folders_->get(scope);
      return state && state->role(device) == Role::Owner;
    }
    default: return current;
  }
}

bool Trust::member_may_write(const Id16& device, Kind kind, const Id16& scope, const record::KeyId& key) const {
  if (!is_current(device)) return false;
  if (is_folder_data(kind)) {
    const bool folder_key = (key.type == KeyType::Meta || key.type == KeyType::ShareLedger) && key.id == scope;
    return scope != record::kZeroId && folder_key && member_class(device, scope, key.n) == WriterClass::MemberEditor;
  }
  if (kind == Kind::Batch) {
    if (key.type != KeyType::ShareLedger) return false;
    const auto c = member_class(device, key.id, key.n);
    return c == WriterClass::MemberEditor || c == WriterClass::MemberViewer;
  }
  return false;
}

bool Trust::seq_allowed(const Id16& device, Kind kind, const Id16& scope, uint64_t seq,
                        std::optional<uint32_t> epoch, const std::optional<Id16>& recipient) const {
  if (is_current(device)) return true;
  const bool cut_kind = kind == Kind::Folder || kind == Kind::Escrow || kind == Kind::Grant;
  if (!cut_kind || scope == record::kZeroId) return true;
  auto list = devices_.cuts.find(device);
  if (list == devices_.cuts.end()) return true;
  const uint32_t e = epoch.value_or(0);
  const Id16 to = recipient.value_or(record::kZeroId);
  for (const auto& cut : list->second) {
    if (cut.kind == static_cast<uint8_t>(kind) && cut.scope == scope && cut.epoch == e && cut.recipient == to)
      return seq <= cut.seq;
  }
  return false;
}

}  // namespace brimlo::membership3
