// The manifest cache of a folder, `state/manifests3/<folder id>.json`: every
// device's view as the last pull or publication left it, so that the next
// pull reads only newer records. A lost or damaged cache only costs a full read.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "core/manifest3/reader.h"

namespace brimlo::engine::folder3 {

std::filesystem::path manifests_path(const std::filesystem::path& home, const record::Id16& folder);
// Never fails: a missing, unreadable or malformed file gives empty views.
manifest3::FolderManifests load_manifests(const std::filesystem::path& home, const record::Id16& folder);
Status save_manifests(const std::filesystem::path& home, const record::Id16& folder,
                      const manifest3::FolderManifests& manifests);

}  // namespace brimlo::engine::folder3
