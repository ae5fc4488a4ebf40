#include "cli/cases/cases.h"

namespace brimlo::cli::cases {

Result<Ended> backup(const Context& ctx, const Cmd::Backup&) { return not_yet(ctx); }
Result<Ended> import(const Context& ctx, const Cmd::Import&) { return not_yet(ctx); }
Result<Ended> trash(const Context& ctx, const Cmd::Trash&) { return not_yet(ctx); }
Result<Ended> notify(const Context& ctx, const Cmd::Notify&) { return not_yet(ctx); }
Result<Ended> history(const Context& ctx, const Cmd::History&) { return not_yet(ctx); }
Result<Ended> repair(const Context& ctx, const Cmd::Repair&) { return not_yet(ctx); }
Result<Ended> log(const Context& ctx, const Cmd::Log&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
