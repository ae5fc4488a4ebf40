#include "cli/cases/cases.h"

namespace brimlo::cli::cases {

Result<Ended> push(const Context& ctx, const Cmd::Push&) { return not_yet(ctx); }
Result<Ended> pull(const Context& ctx, const Cmd::Pull&) { return not_yet(ctx); }
Result<Ended> sync(const Context& ctx, const Cmd::Sync&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
