// What kind of medium a path lies on, so that readers can be sized to it:
// parallel reads help a solid-state disk or a network share and hurt a
// spinning disk. Answers for local devices are remembered per device.
#pragma once

#include <filesystem>
#include <string_view>

namespace brimlo::media {

enum class Media { Rotational, SolidState, Network, Unknown };

// Never fails: whatever cannot be told is `Unknown`. A path that does not exist
// is classified by its nearest existing parent.
Media storage_media(const std::filesystem::path& path);
// By file-system type name alone: Network for network and user-space file
// systems, Unknown for the system's virtual ones, none (Rotational) otherwise.
bool is_network_fs(std::string_view fs_type);
bool is_virtual_fs(std::string_view fs_type);

}  // namespace brimlo::media
