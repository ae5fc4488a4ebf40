// The pull of one folder: scan it, read the ledgers and the other devices'
// manifests of the folder, merge every changed remote entry, fetch what is
// needed, settle deferred deletions, save the state and report. Per-file
// problems never stop a pull: they are reported and the entry waits for the
// next one.
#pragma once

#include <string_view>

#include "core/engine/pull_report.h"
#include "core/error.h"

namespace brimlo {
class Engine;
}

namespace brimlo::engine::pull {

// The logged operation "pull", holding the device directory for its body.
Result<PullReport> pull(Engine& e, std::string_view folder);
// The body; the caller holds the device directory.
Result<PullReport> pull_folder(Engine& e, std::string_view folder);

}  // namespace brimlo::engine::pull
