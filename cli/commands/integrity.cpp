// fsck, repair and dupes: checking and mending what the storages hold.
#include "cli/commands/entry.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command fsck() {
  return Command("fsck")
      .arg(Arg::flag("verify"))
      .arg(Arg::flag("fix").alias("repair").about(
          "Repair what was found right away: copy missing packs whole from another storage and rebuild damaged ones "
          "(see `brimlo repair`)"))
      .group("Fsck")
      .summary(
          "Compare the ledger with the storages: every claimed pack present at its size class, every block of a "
          "current file in a pack, every announced record on the storages; --verify reads every pack whole and hashes "
          "it against its id");
}

Result<Cmd> fsck_from(args::Matches& m) {
  Cmd::Fsck r;
  r.verify = BRIMLO_TRY(m.one<bool>("verify"));
  r.fix = BRIMLO_TRY(m.one<bool>("fix"));
  return Cmd{r};
}

Command repair() {
  return Command("repair")
      .arg(Arg::flag("dry_run").about("Show what would be repaired and from where; write nothing"))
      .arg(Arg::flag("from_cold").about("Also read cold storages as a source (retrieval fees may apply)"))
      .arg(Arg::flag("no_scan").about("Work on the queue only, without comparing the ledger with the storages first"))
      .arg(Arg::option("max_mib", ValueType::U64).about("Most MiB written in this run"))
      .arg(Arg::option("max_blocks", ValueType::U64).about("Most blocks written in this run"))
      .group("Repair")
      .summary("Rewrite missing or corrupt copies on this device's storages from another copy");
}

Result<Cmd> repair_from(args::Matches& m) {
  Cmd::Repair r;
  r.dry_run = BRIMLO_TRY(m.one<bool>("dry_run"));
  r.from_cold = BRIMLO_TRY(m.one<bool>("from_cold"));
  r.no_scan = BRIMLO_TRY(m.one<bool>("no_scan"));
  r.max_mib = m.maybe<uint64_t>("max_mib");
  r.max_blocks = m.maybe<uint64_t>("max_blocks");
  return Cmd{r};
}

Command dupes() {
  return Command("dupes").arg(Arg::positional("folder").needed()).group("Dupes").summary(
      "List duplicate files in a folder");
}

Result<Cmd> dupes_from(args::Matches& m) { return Cmd{Cmd::Dupes{BRIMLO_TRY(m.one<Text>("folder"))}}; }

}  // namespace

std::vector<Entry> integrity_entries() {
  return {{"fsck", fsck, fsck_from}, {"repair", repair, repair_from}, {"dupes", dupes, dupes_from}};
}

}  // namespace brimlo::cli::commands
