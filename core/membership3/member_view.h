// The member view: what a device that takes part in another person's folder
// knows of it, built from the grants addressed to it and the folder's epoch
// records. It holds no keys of that vault, so it starts from one trusted owner
// device (the anchor) and believes a grant only from a trusted device that the
// grant's own directory shows as an owner; every owner a believed grant lists
// becomes trusted in turn.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/kem.h"
#include "core/membership3/devices.h"
#include "core/membership3/folders.h"
#include "core/membership3/grants.h"
#include "core/membership3/members.h"
#include "core/membership3/store.h"

namespace brimlo::membership3 {

// A grant record found for this device, before its signature is checked.
struct Candidate {
  std::vector<NamedPart> parts;  // in part order
  GrantRecord grant;
  Id16 writer{};
};

// The trust of one grant: only its writer, with the key its directory gives.
class Seed final : public record::RecordTrust {
 public:
  Seed(const Id16& device, crypto::VerifyingKey key) : device_(device), key_(std::move(key)) {}
  std::optional<crypto::VerifyingKey> signer_key(const Id16& device, Kind kind, const Id16&) const override;
  bool may_write(const Id16& device, Kind kind, const Id16&, const record::KeyId&) const override {
    return kind == Kind::Grant && device == device_;
  }
  bool seq_allowed(const Id16&, Kind, const Id16&, uint64_t, std::optional<uint32_t>,
                   const std::optional<Id16>&) const override {
    return true;
  }
  std::optional<record::Announcement> announcement(const Id16&, Kind, const Id16&, uint64_t) const override {
    return std::nullopt;
  }

 private:
  Id16 device_;
  crypto::VerifyingKey key_;
};

// A folder some owner device offered to share with this device.
struct ShareOffer {
  Id16 folder{};
  Id16 writer{};
  std::string name;
  std::string words;  // the writer's fingerprint words
  friend auto operator<=>(const ShareOffer&, const ShareOffer&) = default;
};

struct MemberView {
  std::optional<Directory> directory;
  RecordsRefused refused;
  Id16 folder{};
  std::set<Id16> issuers;
  GrantedKeys granted;
  DeviceRegistry devices;
  FolderRegistry folders;
  MemberRegistry members;
  std::map<Id16, uint64_t> cutoffs;
  bool behind = false;  // the folder has an epoch newer than the newest key held
  std::optional<Role> role;

  static Result<MemberView> read(StorageList storages, const Id16& vault, const Id16& device,
                                 const kem::DecapsKey& decaps, const Id16& folder, const Id16& anchor);
  static Result<MemberView> read_from(StorageList storages, const Id16& vault, const Id16& device,
                                      const kem::DecapsKey& decaps, const Id16& folder,
                                      const std::vector<Candidate>& candidates, std::set<Id16> trusted,
                                      const std::set<Id16>* excluded);
  // The grants sealed to this device, of one folder or (no scope) of all.
  static Result<std::vector<Candidate>> candidates(StorageList storages, const Id16& vault, const Id16& device,
                                                   const kem::DecapsKey& decaps, std::optional<Id16> scope);

 private:
  Status read_epochs(StorageList storages, const Id16& vault, const std::set<Id16>& trusted);
};

// The share offers addressed to this device, ascending, without repeats. No
// signature is checked: the person compares the words with the owner's.
Result<std::vector<ShareOffer>> issuers(StorageList storages, const Id16& vault, const Id16& device,
                                        const kem::DecapsKey& decaps);

}  // namespace brimlo::membership3
