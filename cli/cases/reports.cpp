#include "cli/cases/cases.h"

namespace brimlo::cli::cases {

Result<Ended> status(const Context& ctx, const Cmd::Status&) { return not_yet(ctx); }
Result<Ended> changes(const Context& ctx, const Cmd::Changes&) { return not_yet(ctx); }
Result<Ended> help_now(const Context& ctx, const Cmd::HelpNow&) { return not_yet(ctx); }
Result<Ended> fetch_plan(const Context& ctx, const Cmd::FetchPlan&) { return not_yet(ctx); }
Result<Ended> fsck(const Context& ctx, const Cmd::Fsck&) { return not_yet(ctx); }
Result<Ended> dupes(const Context& ctx, const Cmd::Dupes&) { return not_yet(ctx); }
Result<Ended> ledger(const Context& ctx, const Cmd::Ledger&) { return not_yet(ctx); }
Result<Ended> gc(const Context& ctx, const Cmd::Gc&) { return not_yet(ctx); }
Result<Ended> move(const Context& ctx, const Cmd::Move&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
