// The text of `changes`: a folder's change log, one line per change.
#pragma once

#include <string>

#include "core/engine/changes_ops.h"

namespace brimlo::cli {

std::string changes_text(const engine::ChangesReport& r);

}  // namespace brimlo::cli
