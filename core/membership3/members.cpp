#include "core/membership3/members.h"

#include "core/record/signer.h"

namespace brimlo::membership3 {

bool MemberRegistry::insert(MemberDevice member) {
  if (record::device_id_of(member.signing_key) != member.device) return false;
  if (!crypto::VerifyingKey::from_bytes(member.signing_key).ok()) return false;
  auto key = std::make_pair(member.folder, member.device);
  members_.insert_or_assign(key, std::move(member));
  return true;
}

std::vector<Id16> MemberRegistry::folders_of(const Id16& device) const {
  std::vector<Id16> out;
  for (const auto& [key, member] : members_)
    if (key.second == device) out.push_back(key.first);
  return out;
}

std::optional<crypto::VerifyingKey> MemberRegistry::signing_key(const Id16& folder, const Id16& device) const {
  auto it = members_.find({folder, device});
  if (it == members_.end()) return std::nullopt;
  auto key = crypto::VerifyingKey::from_bytes(it->second.signing_key);
  if (!key.ok()) return std::nullopt;
  return std::move(key).value();
}

}  // namespace brimlo::membership3
