// The command line's reports of its running tasks to the service.
#pragma once

#include <filesystem>
#include <vector>

#include "core/activity.h"

namespace brimlo::cli {

// Posts `views` to the service of `device_dir`, if one runs and it is not this
// process. Every failure is ignored: the next pass sends again.
void report_activity(const std::filesystem::path& device_dir, const std::vector<activity::TaskView>& views);

}  // namespace brimlo::cli
