#include "cli/cases/cases.h"

namespace brimlo::cli::cases {

Result<Ended> p2p(const Context& ctx, const Cmd::P2p&) { return not_yet(ctx); }
Result<Ended> policy(const Context& ctx, const Cmd::Policy&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
