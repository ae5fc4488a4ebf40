#include <gtest/gtest.h>

#include "cli/commands/root.h"
#include "tests/support/command_lines.h"

namespace brimlo::cli {
namespace {

using testing::accepted;
using testing::Argv;
using testing::stopped;

const LedgerCmd::Rebuild& rebuild_of(const Cli& c) {
  return std::get<LedgerCmd::Rebuild>(std::get<Cmd::Ledger>(c.command.v).command->v);
}

TEST(LedgerPolicyGrammar, LinesGiveTheirRecords) {
  testing::expect_records({
      {{"ledger"}, [](const Cli& c) { EXPECT_FALSE(std::get<Cmd::Ledger>(c.command.v).command); }},
      {{"ledger", "status"},
       [](const Cli& c) {
         EXPECT_TRUE(std::holds_alternative<LedgerCmd::Status>(std::get<Cmd::Ledger>(c.command.v).command->v));
       }},
      {{"ledger", "rebuild"},
       [](const Cli& c) {
         const auto& r = rebuild_of(c);
         EXPECT_FALSE(r.from_storage || r.verify || r.no_verify || r.confirm_cold_read);
         EXPECT_EQ(r.verify_budget_mib, 1024u);
       }},
      {{"ledger", "rebuild", "--no-verify", "--verify-budget-mib", "0", "--confirm-cold-read"},
       [](const Cli& c) {
         const auto& r = rebuild_of(c);
         EXPECT_TRUE(r.no_verify && r.confirm_cold_read);
         EXPECT_EQ(r.verify_budget_mib, 0u);
       }},
      {{"ledger", "clean-junk"},
       [](const Cli& c) {
         EXPECT_FALSE(std::get<LedgerCmd::CleanJunk>(std::get<Cmd::Ledger>(c.command.v).command->v).yes);
       }},
      {{"gc", "orphans"}, [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<Cmd::Gc>(c.command.v)); }},
      {{"policy", "set", "Photos"},
       [](const Cli& c) {
         const auto& s = std::get<PolicyCmd::Set>(std::get<Cmd::Policy>(c.command.v).command.v);
         EXPECT_EQ(s.folder, "Photos");
         EXPECT_EQ(s.min_copies, 0u);
         EXPECT_TRUE(s.places.empty());
         EXPECT_FALSE(s.verified_within_days);
       }},
      {{"policy", "set", "Photos", "--min-copies", "2", "--place", "cloud=2", "--place", "home=1,x",
        "--verified-within-days", "0"},
       [](const Cli& c) {
         const auto& s = std::get<PolicyCmd::Set>(std::get<Cmd::Policy>(c.command.v).command.v);
         EXPECT_EQ(s.min_copies, 2u);
         EXPECT_EQ(s.places, (std::vector<Text>{"cloud=2", "home=1,x"}));
         EXPECT_EQ(s.verified_within_days, 0u);
       }},
      {{"policy", "clear", "Photos"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<PolicyCmd::Clear>(std::get<Cmd::Policy>(c.command.v).command.v).folder, "Photos");
       }},
      {{"policy", "check"},
       [](const Cli& c) {
         EXPECT_TRUE(std::holds_alternative<PolicyCmd::Check>(std::get<Cmd::Policy>(c.command.v).command.v));
       }},
  });
}

TEST(LedgerPolicyGrammar, RefusedLinesStopWithUsage) {
  for (const Argv& argv : std::vector<Argv>{{"ledger", "rebuild", "--verify", "--no-verify"},
                                            {"ledger", "rebuild", "--no-verify", "--verify"},
                                            {"ledger", "rebuild", "--verify-budget-mib", "-1"},
                                            {"ledger", "list", "--verify"},
                                            {"ledger", "prune"},
                                            {"policy", "set"},
                                            {"policy", "set", "f", "--min-copies", "4294967296"}}) {
    SCOPED_TRACE(argv.back());
    EXPECT_EQ(stopped(argv).code, 2);
  }
  // A group that needs a sub-command shows its help instead of running.
  for (const Argv& argv : std::vector<Argv>{{"gc"}, {"policy"}}) EXPECT_NE(stopped(argv).err + stopped(argv).out, "");
}

}  // namespace
}  // namespace brimlo::cli
