// The member registry: public keys of member devices (devices of other vaults
// taking part in a folder), by folder. Rebuilt by its owner from folder states
// or a grant's directory; nothing is kept between rebuilds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/membership3.h"
#include "core/signing.h"

namespace brimlo::membership3 {

struct MemberDevice {
  std::string name;
  std::vector<uint8_t> signing_key;  // a serialized VerifyingKey
  std::vector<uint8_t> kem_public;   // a serialized encapsulation key
  Id16 device{};
  Id16 folder{};
};

class MemberRegistry {
 public:
  // False, and nothing stored, when the key does not parse or does not hash to
  // the member's device id; a member already held under (folder, device) is replaced.
  bool insert(MemberDevice member);
  // The folders holding the device, ascending.
  std::vector<Id16> folders_of(const Id16& device) const;
  // None when absent or when the stored key does not parse.
  std::optional<crypto::VerifyingKey> signing_key(const Id16& folder, const Id16& device) const;

  // By (folder, device).
  const std::map<std::pair<Id16, Id16>, MemberDevice>& members() const { return members_; }

 private:
  std::map<std::pair<Id16, Id16>, MemberDevice> members_;
};

}  // namespace brimlo::membership3
