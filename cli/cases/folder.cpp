#include "cli/cases/cases.h"

namespace brimlo::cli::cases {

Result<Ended> folder(const Context& ctx, const Cmd::Folder&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
