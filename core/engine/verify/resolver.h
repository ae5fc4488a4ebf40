// Which of this device's storages a storage name recorded by other devices
// means: devices name storages as they like, and the identity kept on each
// storage ties their names to ours.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brimlo::engine::verify {

class NameResolver {
 public:
  // Device id (32 hex digits) -> the names it published -> the storage identity.
  std::map<std::string, std::map<std::string, std::string>> names_by_device;
  // Identity -> this device's storage name, for the opened storages whose identity could be read.
  std::map<std::string, std::string> local_by_identity;
  // Every storage opened for the operation, pools included.
  std::set<std::string> local_names;

  // This device's storage for `name` as the storing `devices` recorded it, or none.
  std::optional<std::string> resolve(std::string_view name, const std::set<std::string>& devices) const;
  // This device's storage name -> its identity.
  std::map<std::string, std::string> local_ids() const;
};

}  // namespace brimlo::engine::verify
