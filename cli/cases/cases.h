// The bodies of the top-level commands. `run` (dispatch.cpp) resolves the
// device directory and hands each parsed command to its case here; a case
// prints its own results and returns an error for `main` to print.
#pragma once

#include <filesystem>

#include "cli/commands/records.h"
#include "cli/dispatch.h"
#include "core/error.h"

namespace brimlo::cli::cases {

struct Context {
  const Cli& cli;
  std::filesystem::path home;
  bool json() const { return cli.json; }
};

// "`<name>` is not available in this build yet", for the commands whose body
// has not been built.
Result<Ended> not_yet(const Context& ctx);

// Vault set-up: init, unlock, join.
Result<Ended> init(const Context& ctx, const Cmd::Init& cmd);
Result<Ended> unlock(const Context& ctx, const Cmd::Unlock& cmd);
Result<Ended> join(const Context& ctx, const Cmd::Join& cmd);

Result<Ended> storage(const Context& ctx, const Cmd::Storage& cmd);
Result<Ended> folder(const Context& ctx, const Cmd::Folder& cmd);

// Sync and reports.
Result<Ended> push(const Context& ctx, const Cmd::Push& cmd);
Result<Ended> pull(const Context& ctx, const Cmd::Pull& cmd);
Result<Ended> sync(const Context& ctx, const Cmd::Sync& cmd);
Result<Ended> status(const Context& ctx, const Cmd::Status& cmd);
Result<Ended> changes(const Context& ctx, const Cmd::Changes& cmd);
Result<Ended> help_now(const Context& ctx, const Cmd::HelpNow& cmd);
Result<Ended> fetch_plan(const Context& ctx, const Cmd::FetchPlan& cmd);
Result<Ended> fsck(const Context& ctx, const Cmd::Fsck& cmd);
Result<Ended> dupes(const Context& ctx, const Cmd::Dupes& cmd);
Result<Ended> ledger(const Context& ctx, const Cmd::Ledger& cmd);
Result<Ended> gc(const Context& ctx, const Cmd::Gc& cmd);
Result<Ended> move(const Context& ctx, const Cmd::Move& cmd);

// Handed to the module that implements them.
Result<Ended> backup(const Context& ctx, const Cmd::Backup& cmd);
Result<Ended> import(const Context& ctx, const Cmd::Import& cmd);
Result<Ended> trash(const Context& ctx, const Cmd::Trash& cmd);
Result<Ended> notify(const Context& ctx, const Cmd::Notify& cmd);
Result<Ended> history(const Context& ctx, const Cmd::History& cmd);
Result<Ended> repair(const Context& ctx, const Cmd::Repair& cmd);
Result<Ended> log(const Context& ctx, const Cmd::Log& cmd);

Result<Ended> service(const Context& ctx, const Cmd::Service& cmd);

// Peer-to-peer and durability policies.
Result<Ended> p2p(const Context& ctx, const Cmd::P2p& cmd);
Result<Ended> policy(const Context& ctx, const Cmd::Policy& cmd);
Result<Ended> analysis(const Context& ctx, const Cmd::Analysis& cmd);
Result<Ended> search(const Context& ctx, const Cmd::Search& cmd);
Result<Ended> forward(const Context& ctx, const Cmd::Forward& cmd);
Result<Ended> mailbox(const Context& ctx, const Cmd::Mailbox& cmd);
Result<Ended> verify(const Context& ctx, const Cmd::Verify& cmd);
Result<Ended> scrub(const Context& ctx, const Cmd::Scrub& cmd);
Result<Ended> restic(const Context& ctx, const Cmd::Restic& cmd);
Result<Ended> advice(const Context& ctx, const Cmd::Advice& cmd);

}  // namespace brimlo::cli::cases
