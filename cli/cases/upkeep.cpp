#include "cli/cases/cases.h"

namespace brimlo::cli::cases {

// The modules these commands hand their sub-commands to are not part of this
// build yet; `p2p` and `policy` have their own files.
Result<Ended> analysis(const Context& ctx, const Cmd::Analysis&) { return not_yet(ctx); }
Result<Ended> search(const Context& ctx, const Cmd::Search&) { return not_yet(ctx); }
Result<Ended> forward(const Context& ctx, const Cmd::Forward&) { return not_yet(ctx); }
Result<Ended> mailbox(const Context& ctx, const Cmd::Mailbox&) { return not_yet(ctx); }
Result<Ended> verify(const Context& ctx, const Cmd::Verify&) { return not_yet(ctx); }
Result<Ended> scrub(const Context& ctx, const Cmd::Scrub&) { return not_yet(ctx); }
Result<Ended> restic(const Context& ctx, const Cmd::Restic&) { return not_yet(ctx); }
Result<Ended> advice(const Context& ctx, const Cmd::Advice&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
