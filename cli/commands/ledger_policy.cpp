// ledger, gc and policy: this device's ledger, unclaimed packs and the folders'
// durability policies.
#include "cli/commands/entry.h"
#include "cli/commands/group.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command ledger() {
  return Command("ledger")
      .group("Ledger")
      .sub(Command("list").summary("List the ledger batches held on this device"))
      .sub(Command("status").summary(
          "Heads per device, where each device's batches are held (this device and every storage), checkpoints, "
          "fork state, and whether a rebuild is recommended"))
      .sub(Command("rebuild")
               .arg(Arg::flag("from_storage")
                        .about("Also rebuild the record of where the blocks are from what the storages hold (when no "
                               "ledger is left anywhere): every object the folders' newest manifests name is looked "
                               "up, verified and claimed"))
               .arg(Arg::flag("verify")
                        .conflicts_with("no_verify")
                        .about("Verify every object before claiming it (default: all up to 1 GiB, otherwise up to "
                               "--verify-budget-mib)"))
               .arg(Arg::flag("no_verify").about("Claim the objects without reading them"))
               .arg(Arg::option("verify_budget_mib", ValueType::U64)
                        .default_to("1024")
                        .about("How much to read for verification when the vault is large"))
               .arg(Arg::flag("confirm_cold_read").about("Also read cold storages (retrievals may be billed)"))
               .group("Rebuild")
               .summary("Restore this device's ledger from the storages: its own batches and checkpoints "
                        "(continuing after the newest), the other devices' batches and the view. A device restored "
                        "from an old backup adopts its later history when it is its own; two copies of one device "
                        "are refused"))
      .sub(Command("clean-junk")
               .arg(Arg::flag("yes"))
               .group("CleanJunk")
               .summary("Delete the junk under this device's ledger name on the hot storages: objects there that "
                        "this device did not sign (someone with the storage's credentials wrote them). Without "
                        "--yes, only lists them"))
      .summary("The ledger: list batches (default), show its state, rebuild it");
}

Result<LedgerCmd> rebuild_from(args::Matches& m) {
  LedgerCmd::Rebuild r;
  r.from_storage = BRIMLO_TRY(m.one<bool>("from_storage"));
  r.verify = BRIMLO_TRY(m.one<bool>("verify"));
  r.no_verify = BRIMLO_TRY(m.one<bool>("no_verify"));
  r.verify_budget_mib = BRIMLO_TRY(m.one<uint64_t>("verify_budget_mib"));
  r.confirm_cold_read = BRIMLO_TRY(m.one<bool>("confirm_cold_read"));
  return LedgerCmd{r};
}

Result<LedgerCmd> clean_junk_from(args::Matches& m) {
  return LedgerCmd{LedgerCmd::CleanJunk{BRIMLO_TRY(m.one<bool>("yes"))}};
}

// Without a sub-command the ledger lists its batches.
Result<Cmd> ledger_from(args::Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) return Cmd{Cmd::Ledger{}};
  const std::initializer_list<SubEntry<LedgerCmd>> table = {
      {"list", empty_variant<LedgerCmd, LedgerCmd::List>},
      {"status", empty_variant<LedgerCmd, LedgerCmd::Status>},
      {"rebuild", rebuild_from},
      {"clean-junk", clean_junk_from}};
  for (const auto& e : table) {
    if (e.name != sub->name) continue;
    LedgerCmd command = BRIMLO_TRY(e.convert(*sub->matches));
    return Cmd{Cmd::Ledger{command}};
  }
  return args::unrecognized_subcommand(sub->name);
}

Command gc() {
  return Command("gc")
      .group("Gc")
      .sub(Command("orphans").summary("Delete unclaimed packs now, without the 48 hour wait"))
      .as_group()
      .summary("Garbage collection");
}

Result<Cmd> gc_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<GcCmd>(m, {{"orphans", empty_variant<GcCmd, GcCmd::Orphans>}}));
  return Cmd{Cmd::Gc{command}};
}

// The option is named in the singular; its field holds every value given.
Arg place_option() {
  Arg a = Arg::option("places").append().about("Minimum copies per place, e.g. --place cloud=2 --place home=1");
  a.long_name = "place";
  return a;
}

Command policy() {
  return Command("policy")
      .sub(Command("set")
               .arg(Arg::positional("folder").needed())
               .arg(Arg::option("min_copies", ValueType::U32)
                        .default_to("0")
                        .about("Minimum copies on any storage that is not a transferrer"))
               .arg(place_option())
               .arg(Arg::option("verified_within_days", ValueType::U32)
                        .about("Every chunk must be verified by another device within this many days"))
               .summary("Set a folder's policy (replaces the previous one) and publish it to every device"))
      .sub(Command("clear").arg(Arg::positional("folder").needed()).summary("Remove a folder's policy"))
      .sub(Command("show").summary("Show policies"))
      .sub(Command("check").summary(
          "Evaluate every policy from the ledger. Exit code: 0 ok, 1 at risk, 2 violated, 3 unknown"))
      .as_group()
      .summary("Durability policies: \"two cloud copies and one at home, verified within 30 days\"");
}

Result<PolicyCmd> policy_set_from(args::Matches& m) {
  PolicyCmd::Set r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.min_copies = BRIMLO_TRY(m.one<uint32_t>("min_copies"));
  r.places = m.all<Text>("places");
  r.verified_within_days = m.maybe<uint32_t>("verified_within_days");
  return PolicyCmd{r};
}

Result<PolicyCmd> policy_clear_from(args::Matches& m) {
  return PolicyCmd{PolicyCmd::Clear{BRIMLO_TRY(m.one<Text>("folder"))}};
}

Result<Cmd> policy_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<PolicyCmd>(m, {{"set", policy_set_from},
                                                         {"clear", policy_clear_from},
                                                         {"show", empty_variant<PolicyCmd, PolicyCmd::Show>},
                                                         {"check", empty_variant<PolicyCmd, PolicyCmd::Check>}}));
  return Cmd{Cmd::Policy{command}};
}

}  // namespace

std::vector<Entry> ledger_policy_entries() {
  return {{"ledger", ledger, ledger_from}, {"gc", gc, gc_from}, {"policy", policy, policy_from}};
}

}  // namespace brimlo::cli::commands
