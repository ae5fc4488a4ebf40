#include "cli/dispatch.h"

#include "cli/cases/cases.h"
#include "cli/commands/root.h"
#include "cli/home.h"

namespace brimlo::cli {
namespace cases {

Result<Ended> not_yet(const Context& ctx) {
  return Error::fmt("`{}` is not available in this build yet", top_level_names().at(ctx.cli.command.tag()));
}

}  // namespace cases

namespace {

template <typename... F>
struct Cases : F... {
  using F::operator()...;
};
template <typename... F>
Cases(F...) -> Cases<F...>;

}  // namespace

Result<Ended> run(const Cli& cli) {
  const cases::Context ctx{cli, BRIMLO_TRY(home(cli.home))};
  using namespace cases;
  return std::visit(Cases{
                        [&](const Cmd::Init& c) { return init(ctx, c); },
                        [&](const Cmd::Unlock& c) { return unlock(ctx, c); },
                        [&](const Cmd::Join& c) { return join(ctx, c); },
                        [&](const Cmd::Storage& c) { return storage(ctx, c); },
                        [&](const Cmd::Folder& c) { return folder(ctx, c); },
                        [&](const Cmd::Push& c) { return push(ctx, c); },
                        [&](const Cmd::Pull& c) { return pull(ctx, c); },
                        [&](const Cmd::Sync& c) { return sync(ctx, c); },
                        [&](const Cmd::Status& c) { return status(ctx, c); },
                        [&](const Cmd::Changes& c) { return changes(ctx, c); },
                        [&](const Cmd::HelpNow& c) { return help_now(ctx, c); },
                        [&](const Cmd::FetchPlan& c) { return fetch_plan(ctx, c); },
                        [&](const Cmd::Fsck& c) { return fsck(ctx, c); },
                        [&](const Cmd::Dupes& c) { return dupes(ctx, c); },
                        [&](const Cmd::Ledger& c) { return ledger(ctx, c); },
                        [&](const Cmd::Gc& c) { return gc(ctx, c); },
                        [&](const Cmd::Move& c) { return move(ctx, c); },
                        [&](const Cmd::Backup& c) { return backup(ctx, c); },
                        [&](const Cmd::Import& c) { return import(ctx, c); },
                        [&](const Cmd::Trash& c) { return trash(ctx, c); },
                        [&](const Cmd::Notify& c) { return notify(ctx, c); },
                        [&](const Cmd::History& c) { return history(ctx, c); },
                        [&](const Cmd::Repair& c) { return repair(ctx, c); },
                        [&](const Cmd::Log& c) { return log(ctx, c); },
                        [&](const Cmd::Service& c) { return service(ctx, c); },
                        [&](const Cmd::P2p& c) { return p2p(ctx, c); },
                        [&](const Cmd::Policy& c) { return policy(ctx, c); },
                        [&](const Cmd::Analysis& c) { return analysis(ctx, c); },
                        [&](const Cmd::Search& c) { return search(ctx, c); },
                        [&](const Cmd::Forward& c) { return forward(ctx, c); },
                        [&](const Cmd::Mailbox& c) { return mailbox(ctx, c); },
                        [&](const Cmd::Verify& c) { return verify(ctx, c); },
                        [&](const Cmd::Scrub& c) { return scrub(ctx, c); },
                        [&](const Cmd::Restic& c) { return restic(ctx, c); },
                        [&](const Cmd::Advice& c) { return advice(ctx, c); },
                        // The other commands' bodies are not part of this build yet.
                        [&](const auto&) { return not_yet(ctx); },
                    },
                    cli.command.v);
}

}  // namespace brimlo::cli
