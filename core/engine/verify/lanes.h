// How many readers read one storage back at once: the user's setting, else
// what suits the medium (one for a spinning disk, a few for a solid-state
// disk, many for a network storage).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/media.h"
#include "core/parverify.h"
#include "core/parverify_run.h"

namespace brimlo::engine::verify {

// The media class of a pool from its attached disks' media, in configuration order.
media::Media pool_media(const std::vector<media::Media>& attached);
// The lane of a storage on `m`; `processors` is what the system reports (0: unknown).
parverify::LanePlan lane_for(media::Media m, const std::optional<Parallelism>& setting, uint32_t processors);

}  // namespace brimlo::engine::verify
