// The blocks a folder's live files reference, as the reports count them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/ids.h"

namespace brimlo::vault {
struct FolderRecord;
}

namespace brimlo::engine {

struct FolderState;

// Each object once, in path order then reference order, with the size of its first reference.
std::vector<std::pair<Id, uint64_t>> live_objects(const FolderState& state);
// The device holds a key of the folder.
bool holds_folder_key(const vault::FolderRecord& record);

}  // namespace brimlo::engine
