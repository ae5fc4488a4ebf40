// Which file metadata a folder keeps in step on this device (permissions,
// symbolic links, extended attributes, ownership), read from and saved to the
// folder's entry of `config.json`.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/fsmeta.h"

namespace brimlo {
class Engine;
}

namespace brimlo::engine {

// The settings of the folder's first entry here, else the defaults.
Result<fsmeta::MetaSettings> folder_settings(const Engine& e, std::string_view folder);

// Replaces the settings of every entry of the folder and saves the
// configuration; refused like any other write to a paused or held folder.
Status set_folder_settings(Engine& e, std::string_view folder, const fsmeta::MetaSettings& settings);

}  // namespace brimlo::engine
