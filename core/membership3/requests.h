// Folder requests: a device asks, in its own stream, to join a folder as
// editor or viewer, carrying its name and its key-encapsulation key so that an
// owner can grant it the folder's keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/membership3.h"
#include "core/record/body.h"

namespace brimlo::membership3 {

struct RequestRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Request;
  Id16 device{};  // the requesting device, its writer
  std::string name;
  std::vector<uint8_t> kem_public;
  Role role = Role::Viewer;

  void encode(compact::Writer& w) const;
  static Result<RequestRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;
};

// An open request as an owner's device lists it.
struct PendingRequest {
  std::string name;         // from the device record, not from the request
  std::string fingerprint;  // six words the requesting device shows too
  Id16 folder{};
  Id16 device{};
  Role role = Role::Viewer;
  friend bool operator==(const PendingRequest&, const PendingRequest&) = default;
};

}  // namespace brimlo::membership3
