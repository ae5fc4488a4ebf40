// The JSON form of per-device stream cut-offs, as the journal of unfinished
// removals keeps them: null, or an array of [device id, [cut-off, ...]] pairs,
// ids as arrays of 16 numbers.
#pragma once

#include <optional>

#include "core/json.h"
#include "core/membership3/epochs.h"

namespace brimlo::membership3 {

json::Value cuts_to_json(const std::optional<DeviceCuts>& cuts);
Result<std::optional<DeviceCuts>> cuts_from_json(const json::Value& v);

}  // namespace brimlo::membership3
