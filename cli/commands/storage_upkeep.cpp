// storage: pools, settings, listing, removal, prices, drains and quotas.
#include "cli/commands/trees.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Arg storage_name() { return Arg::positional("name").needed(); }

Command add_pool() {
  return Command("add-pool")
      .arg(storage_name())
      .arg(Arg::option("place").default_to("").about("Where the disks are kept (shelf, home, offsite, ...); default home"))
      .arg(Arg::option("reserve_percent", ValueType::U32)
               .default_to("5")
               .about("Share of every disk kept free (at least 2 GiB is always kept)"))
      .arg(Arg::option("scan_root", ValueType::Path)
               .append()
               .about("Extra directory scanned for attached disks, besides the platform's mount roots (repeatable)"))
      .arg(Arg::option("copies", ValueType::U32)
               .default_to("1")
               .about("Disk group rule: keep this many copies of every block on disks in different places"))
      .group("AddPool")
      .summary("Add a pool of removable disks; then `brimlo disk add <mount> --pool <name> --label <label>`");
}

Command set() {
  return Command("set")
      .arg(storage_name())
      .arg(Arg::option("min_free").needed().about(
          "Free space kept on a local directory's disk: block writes stop below it, e.g. 5% or 10GB (\"default\": 5 %)"))
      .group("Set")
      .summary("Change a storage's settings");
}

Command list() { return Command("list").summary("List storages with their prices and monthly cost"); }

Command remove() {
  return Command("remove")
      .arg(storage_name())
      .arg(Arg::flag("dry_run").about("Show what would be copied, change nothing"))
      .arg(Arg::flag("delete_data").about("Also delete everything Brimlo wrote on the storage afterwards"))
      .group("Remove")
      .summary("Remove a storage. Blocks that would be left without enough copies (one, or the folder policy's "
               "minimum) are copied elsewhere first");
}

Command price() {
  return Command("price")
      .arg(storage_name())
      .arg(Arg::option("gb_month", ValueType::Decimal).about("Storage price per GB-month"))
      .arg(Arg::option("egress", ValueType::Decimal).about("Egress (data transfer out) per GB"))
      .arg(Arg::option("retrieval", ValueType::Decimal).about("Retrieval (restore) per GB, for cold classes"))
      .arg(Arg::option("min_days", ValueType::U32).about("Minimum storage duration in days billed by a cold class"))
      .arg(Arg::option("currency").about("Currency of the figures (EUR, USD, ...)"))
      .arg(Arg::flag("clear").about("Remove the prices you set (built-in figures still apply)"))
      .group("Price")
      .summary("Show or set a storage's prices (defaults come from the built-in price data when recognized)");
}

Command drain() {
  return Command("drain")
      .arg(Arg::positional("name").needed().about("The storage, or `status` for every drain"))
      .arg(Arg::flag("stop")
               .conflicts_with("plan")
               .conflicts_with("remove_when_empty")
               .about("Stop draining: the storage takes new blocks again"))
      .arg(Arg::flag("plan").about("Show what draining takes, change nothing"))
      .arg(Arg::flag("remove_when_empty").about("Remove the storage from this device once it is empty"))
      .arg(Arg::option("budget_gb_per_day", ValueType::Decimal)
               .about("Copy at most this many GB (decimal) to other storages per day (egress costs)"))
      .arg(Arg::flag("confirm_cold_read").about("Allow reading from this cold storage (retrieval fees, restore delays)"))
      .arg(Arg::flag("background").about("Leave the work to the background service instead of running now"))
      .group("Drain")
      .summary("Empty a storage onto the others without weakening any folder's policy (to switch providers); "
               "`storage drain status` shows progress");
}

Command quota() {
  return Command("quota")
      .arg(storage_name())
      .arg(Arg::option("bytes").conflicts_with("clear").about("Most bytes Brimlo keeps there: 500GB, 1TB, 2TiB, ..."))
      .arg(Arg::option("objects", ValueType::U64).conflicts_with("clear").about("Most objects Brimlo keeps there"))
      .arg(Arg::flag("clear").about("Remove the quota"))
      .arg(Arg::flag("measure").about("List the storage to count its objects and measure its records"))
      .group("Quota")
      .summary("Show or set a storage's quota, which every device respects");
}

Result<StorageCmd> add_pool_from(args::Matches& m) {
  StorageCmd::AddPool r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.place = BRIMLO_TRY(m.one<Text>("place"));
  r.reserve_percent = BRIMLO_TRY(m.one<uint32_t>("reserve_percent"));
  r.scan_root = m.all<Path>("scan_root");
  r.copies = BRIMLO_TRY(m.one<uint32_t>("copies"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> set_from(args::Matches& m) {
  StorageCmd::Set r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.min_free = BRIMLO_TRY(m.one<Text>("min_free"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> remove_from(args::Matches& m) {
  StorageCmd::Remove r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.dry_run = BRIMLO_TRY(m.one<bool>("dry_run"));
  r.delete_data = BRIMLO_TRY(m.one<bool>("delete_data"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> price_from(args::Matches& m) {
  StorageCmd::Price r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.gb_month = m.maybe<double>("gb_month");
  r.egress = m.maybe<double>("egress");
  r.retrieval = m.maybe<double>("retrieval");
  r.min_days = m.maybe<uint32_t>("min_days");
  r.currency = m.maybe<Text>("currency");
  r.clear = BRIMLO_TRY(m.one<bool>("clear"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> drain_from(args::Matches& m) {
  StorageCmd::Drain r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.stop = BRIMLO_TRY(m.one<bool>("stop"));
  r.plan = BRIMLO_TRY(m.one<bool>("plan"));
  r.remove_when_empty = BRIMLO_TRY(m.one<bool>("remove_when_empty"));
  r.budget_gb_per_day = m.maybe<double>("budget_gb_per_day");
  r.confirm_cold_read = BRIMLO_TRY(m.one<bool>("confirm_cold_read"));
  r.background = BRIMLO_TRY(m.one<bool>("background"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> quota_from(args::Matches& m) {
  StorageCmd::Quota r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.bytes = m.maybe<Text>("bytes");
  r.objects = m.maybe<uint64_t>("objects");
  r.clear = BRIMLO_TRY(m.one<bool>("clear"));
  r.measure = BRIMLO_TRY(m.one<bool>("measure"));
  return StorageCmd{std::move(r)};
}

}  // namespace

GroupPart<StorageCmd> storage_upkeep() {
  return {{add_pool(), set(), list(), remove(), price(), drain(), quota()},
          {{"add-pool", add_pool_from},
           {"set", set_from},
           {"list", empty_variant<StorageCmd, StorageCmd::List>},
           {"remove", remove_from},
           {"price", price_from},
           {"drain", drain_from},
           {"quota", quota_from}}};
}

}  // namespace brimlo::cli::commands
