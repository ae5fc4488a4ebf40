// disk: the removable disks of a disk pool.
#include "cli/commands/entry.h"
#include "cli/commands/group.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Arg label() { return Arg::positional("label").needed(); }

Command add() {
  return Command("add")
      .arg(Arg::positional("mount_path", ValueType::Path).needed())
      .arg(Arg::option("pool").needed())
      .arg(Arg::option("label").needed())
      .arg(Arg::option("place").default_to("").about("Where the disk is kept (home, offsite, ...); default the pool's place"))
      .group("Add")
      .summary("Register a mounted directory as a new disk of a pool and fill it with what the pool lacks");
}

Command place() {
  return Command("place")
      .arg(label())
      .arg(Arg::positional("place").needed())
      .group("Place")
      .summary("Set where a disk is kept (\"\" for the pool's place); disk groups keep copies in different places");
}

Command group() {
  return Command("group")
      .arg(Arg::positional("pool"))
      .arg(Arg::option("copies", ValueType::U32))
      .group("Group")
      .summary("Disk group rules: show them, or keep N copies of every block on disks in different places");
}

Command list() {
  return Command("list")
      .arg(Arg::option("sort").default_to("name").about(
          "Sort by name, free, used, checked (oldest first), reclaimable or seen (longest ago first)"))
      .arg(Arg::flag("reverse").about("Reverse the order"))
      .group("List")
      .summary(
          "Every disk of every pool: attached or away, free and total space (as last measured), what can be freed, "
          "the oldest copy check, last seen, the last file system check");
}

Command suggest() {
  return Command("suggest")
      .arg(Arg::option("pool").about("Only the disks of this pool"))
      .arg(Arg::option("remind").one_of({"on", "off"}).about(
          "Turn the weekly \"disk is overdue\" reminder of the background service on or off"))
      .group("Suggest")
      .summary(
          "Which disk to dock next and why: copies overdue for a check, data only on that disk, space to free, what "
          "the pool lacks, a repair or fetch waiting, long unseen");
}

Command check() {
  return Command("check")
      .arg(label())
      .arg(Arg::flag("full").about("Re-hash every object (sizes alone otherwise)"))
      .group("Check")
      .summary("Reattach routine: verify the marker and the objects, apply queued deletions, add new objects");
}

Command eject() {
  return Command("eject")
      .arg(label())
      .group("Eject")
      .summary("Write the disk's index and sync it; prints when the disk is safe to remove (does not unmount)");
}

Command init() {
  return Command("init")
      .arg(Arg::positional("device", ValueType::Path)
               .needed()
               .about("The whole drive, e.g. /dev/sdc or /dev/disk/by-id/usb-..."))
      .arg(Arg::option("pool").needed())
      .arg(Arg::option("label").needed().about("The drive's name, as on its sticker (spaces are fine)"))
      .arg(Arg::option("place").default_to("").about("Where the drive is kept (home, offsite, ...); default the pool's place"))
      .arg(Arg::option("confirm").about("The device path again, to erase it without being asked (scripts)"))
      .group("Init")
      .summary(
          "Linux: erase a whole drive (e.g. /dev/sdc), make one ext4 partition, record it in disks.conf under LABEL "
          "(the name on its sticker), mount it, add it to the pool and fill it");
}

Command insert() {
  return Command("insert")
      .arg(Arg::positional("label"))
      .arg(Arg::flag("no_fill").about("Skip writing new blocks"))
      .arg(Arg::flag("no_verify").about("Skip re-hashing copies older than the pool's verify-after-days"))
      .group("Insert")
      .summary(
          "Linux: mount the known drives that are plugged in (or the named one) and bring them up to date: tidy from "
          "listings, re-hash old copies, fill, sync; then says to unmount");
}

Command unmount() {
  return Command("unmount")
      .arg(label())
      .arg(Arg::flag("no_power_off").about("Leave the drive powered (only unmount)"))
      .group("Unmount")
      .summary("Linux: write the index, sync, unmount and power off a drive so it can be unplugged");
}

Command fetch_set() {
  return Command("fetch-set")
      .arg(Arg::option("threshold_mib", ValueType::U64)
               .about("Fetches at least this large are worth fetching disks for (default 2048)"))
      .arg(Arg::option("overhead_secs", ValueType::U64)
               .about("Time to fetch a disk from the shelf and plug it in (default 120)"))
      .arg(Arg::option("link_mbit", ValueType::Decimal).about("Download speed from the remote storages (default 100)"))
      .arg(Arg::option("disk_mb_per_sec", ValueType::Decimal).about("Read speed of a disk in the dock (default 120)"))
      .group("FetchSet")
      .summary("When large fetches propose pool disks: show the settings, or set them");
}

Command pool_set() {
  return Command("pool-set")
      .arg(Arg::positional("pool").needed())
      .arg(Arg::option("verify_after_days", ValueType::U32)
               .needed()
               .about("Days (default 180; 0 re-hashes everything at every insert)"))
      .group("PoolSet")
      .summary("Pool settings: re-hash copies on a disk at insert when their last check is older than N days");
}

Command retire() {
  return Command("retire")
      .arg(label())
      .group("Retire")
      .summary("Nothing new goes to this disk; what it holds stays readable");
}

Command disk() {
  return Command("disk")
      .group("Disk")
      .sub(add())
      .sub(place())
      .sub(group())
      .sub(list())
      .sub(suggest())
      .sub(check())
      .sub(eject())
      .sub(init())
      .sub(insert())
      .sub(unmount())
      .sub(fetch_set())
      .sub(pool_set())
      .sub(retire())
      .as_group()
      .summary("Removable disks of a disk pool: init, add, insert, unmount, list, check, eject, retire");
}

Result<DiskCmd> add_from(args::Matches& m) {
  DiskCmd::Add r;
  r.mount_path = BRIMLO_TRY(m.one<Path>("mount_path"));
  r.pool = BRIMLO_TRY(m.one<Text>("pool"));
  r.label = BRIMLO_TRY(m.one<Text>("label"));
  r.place = BRIMLO_TRY(m.one<Text>("place"));
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> place_from(args::Matches& m) {
  DiskCmd::Place r;
  r.label = BRIMLO_TRY(m.one<Text>("label"));
  r.place = BRIMLO_TRY(m.one<Text>("place"));
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> group_from(args::Matches& m) {
  DiskCmd::Group r;
  r.pool = m.maybe<Text>("pool");
  r.copies = m.maybe<uint32_t>("copies");
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> list_from(args::Matches& m) {
  DiskCmd::List r;
  r.sort = BRIMLO_TRY(m.one<Text>("sort"));
  r.reverse = BRIMLO_TRY(m.one<bool>("reverse"));
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> suggest_from(args::Matches& m) {
  DiskCmd::Suggest r;
  r.pool = m.maybe<Text>("pool");
  r.remind = m.maybe<Text>("remind");
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> check_from(args::Matches& m) {
  DiskCmd::Check r;
  r.label = BRIMLO_TRY(m.one<Text>("label"));
  r.full = BRIMLO_TRY(m.one<bool>("full"));
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> eject_from(args::Matches& m) { return DiskCmd{DiskCmd::Eject{BRIMLO_TRY(m.one<Text>("label"))}}; }

Result<DiskCmd> init_from(args::Matches& m) {
  DiskCmd::Init r;
  r.device = BRIMLO_TRY(m.one<Path>("device"));
  r.pool = BRIMLO_TRY(m.one<Text>("pool"));
  r.label = BRIMLO_TRY(m.one<Text>("label"));
  r.place = BRIMLO_TRY(m.one<Text>("place"));
  r.confirm = m.maybe<Text>("confirm");
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> insert_from(args::Matches& m) {
  DiskCmd::Insert r;
  r.label = m.maybe<Text>("label");
  r.no_fill = BRIMLO_TRY(m.one<bool>("no_fill"));
  r.no_verify = BRIMLO_TRY(m.one<bool>("no_verify"));
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> unmount_from(args::Matches& m) {
  DiskCmd::Unmount r;
  r.label = BRIMLO_TRY(m.one<Text>("label"));
  r.no_power_off = BRIMLO_TRY(m.one<bool>("no_power_off"));
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> fetch_set_from(args::Matches& m) {
  DiskCmd::FetchSet r;
  r.threshold_mib = m.maybe<uint64_t>("threshold_mib");
  r.overhead_secs = m.maybe<uint64_t>("overhead_secs");
  r.link_mbit = m.maybe<double>("link_mbit");
  r.disk_mb_per_sec = m.maybe<double>("disk_mb_per_sec");
  return DiskCmd{r};
}

Result<DiskCmd> pool_set_from(args::Matches& m) {
  DiskCmd::PoolSet r;
  r.pool = BRIMLO_TRY(m.one<Text>("pool"));
  r.verify_after_days = BRIMLO_TRY(m.one<uint32_t>("verify_after_days"));
  return DiskCmd{std::move(r)};
}

Result<DiskCmd> retire_from(args::Matches& m) { return DiskCmd{DiskCmd::Retire{BRIMLO_TRY(m.one<Text>("label"))}}; }

Result<Cmd> disk_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<DiskCmd>(m, {{"add", add_from},
                                                       {"place", place_from},
                                                       {"group", group_from},
                                                       {"list", list_from},
                                                       {"suggest", suggest_from},
                                                       {"check", check_from},
                                                       {"eject", eject_from},
                                                       {"init", init_from},
                                                       {"insert", insert_from},
                                                       {"unmount", unmount_from},
                                                       {"fetch-set", fetch_set_from},
                                                       {"pool-set", pool_set_from},
                                                       {"retire", retire_from}}));
  return Cmd{Cmd::Disk{std::move(command)}};
}

}  // namespace

std::vector<Entry> disk_entries() { return {{"disk", disk, disk_from}}; }

}  // namespace brimlo::cli::commands
