// This computer's name, the default name of a new device.
#pragma once

#include <optional>
#include <string>

namespace brimlo::device_name {

// The system's computer name when it has no "."; else the host name up to its
// first "."; else "this-device". Never fails.
std::string default_device_name();

// The same choice from what was read: the name tool's output (nothing when it
// did not run or failed) and the host-name file (nothing when unreadable).
std::string choose_device_name(const std::optional<std::string>& computer_name,
                               const std::optional<std::string>& hostname_file);

}  // namespace brimlo::device_name
