#include "cli/cases/cases.h"

namespace brimlo::cli::cases {

Result<Ended> storage(const Context& ctx, const Cmd::Storage&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
