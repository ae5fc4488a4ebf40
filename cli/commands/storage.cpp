// storage: adding local directories, transferrers, S3 buckets and rclone remotes.
// The rest of the group is in storage_upkeep.cpp.
#include "cli/commands/entry.h"
#include "cli/commands/trees.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

constexpr const char* kColdHelp = "Cold storage: written, never read without confirmation";

Command add_local() {
  return Command("add-local")
      .arg(Arg::positional("name").needed())
      .arg(Arg::positional("path", ValueType::Path).needed())
      .arg(Arg::flag("cold").about(kColdHelp))
      .arg(Arg::flag("carrier")
               .conflicts_with("cold")
               .about("Transferrer: removable media carrying only what other devices still lack; emptied when delivered"))
      .arg(Arg::option("carrier_for")
               .append()
               .requires_arg("carrier")
               .about("Destination device of the transferrer (repeatable): it carries what these devices lack"))
      .arg(Arg::option("place").default_to("").about("Place for durability policies (home, cloud, offsite, ...); default home"))
      .group("AddLocal")
      .summary("Add a local directory (local disk, removable disk or network mount)");
}

Command carrier_for() {
  return Command("carrier-for")
      .arg(Arg::positional("name").needed())
      .arg(Arg::positional("devices").many())
      .group("CarrierFor")
      .summary("Set the destination devices of a transferrer (none: any device that lacks a block)");
}

Command add_s3() {
  return Command("add-s3")
      .arg(Arg::positional("name").needed())
      .arg(Arg::option("endpoint").needed().about(
          "Endpoint, e.g. https://s3.eu-central-1.amazonaws.com or http://127.0.0.1:9000"))
      .arg(Arg::option("region").default_to("us-east-1"))
      .arg(Arg::option("bucket").needed())
      .arg(Arg::option("prefix").default_to("").about("Key prefix inside the bucket"))
      .arg(Arg::option("access_key_id").needed())
      .arg(Arg::option("secret_file", ValueType::Path)
               .value("FILE")
               .about("File with the secret access key. Without it Brimlo reads BRIMLO_S3_SECRET, then asks on the "
                      "terminal (hidden). Stored encrypted in secrets.enc; never taken from the command line"))
      .arg(Arg::flag("virtual_host").about("Use virtual-host style URLs (bucket.host) instead of path style"))
      .arg(Arg::flag("insecure_http").about(
          "Allow an http:// endpoint outside this computer: the request signatures and the (encrypted) objects then "
          "travel without transport encryption. A loopback address needs no flag"))
      .arg(Arg::option("storage_class").about("Storage class for new objects (DEEP_ARCHIVE, GLACIER_IR, STANDARD_IA, ...)"))
      .arg(Arg::flag("cold").about(kColdHelp))
      .arg(Arg::option("place").default_to("").about("Place for durability policies; default cloud"))
      .group("AddS3")
      .summary("Add an S3-compatible bucket (AWS, Scaleway, Hetzner, Backblaze B2, R2, MinIO, ...)");
}

Command add_rclone() {
  return Command("add-rclone")
      .arg(Arg::positional("name").needed())
      .arg(Arg::positional("remote").needed())
      .arg(Arg::flag("cold"))
      .arg(Arg::option("place").default_to("").about("Place for durability policies; default cloud"))
      .group("AddRclone")
      .summary("Add any rclone remote (`remote:bucket/path`); credentials stay in rclone's own config");
}

Command mark_rotated() {
  return Command("mark-rotated")
      .arg(Arg::positional("name").needed())
      .group("MarkRotated")
      .summary("The credentials of this storage were replaced at the provider after a device was removed");
}

Result<StorageCmd> add_local_from(args::Matches& m) {
  StorageCmd::AddLocal r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.path = BRIMLO_TRY(m.one<Path>("path"));
  r.cold = BRIMLO_TRY(m.one<bool>("cold"));
  r.carrier = BRIMLO_TRY(m.one<bool>("carrier"));
  r.carrier_for = m.all<Text>("carrier_for");
  r.place = BRIMLO_TRY(m.one<Text>("place"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> carrier_for_from(args::Matches& m) {
  StorageCmd::CarrierFor r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.devices = m.all<Text>("devices");
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> add_s3_from(args::Matches& m) {
  StorageCmd::AddS3 r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.endpoint = BRIMLO_TRY(m.one<Text>("endpoint"));
  r.region = BRIMLO_TRY(m.one<Text>("region"));
  r.bucket = BRIMLO_TRY(m.one<Text>("bucket"));
  r.prefix = BRIMLO_TRY(m.one<Text>("prefix"));
  r.access_key_id = BRIMLO_TRY(m.one<Text>("access_key_id"));
  r.secret_file = m.maybe<Path>("secret_file");
  r.virtual_host = BRIMLO_TRY(m.one<bool>("virtual_host"));
  r.insecure_http = BRIMLO_TRY(m.one<bool>("insecure_http"));
  r.storage_class = m.maybe<Text>("storage_class");
  r.cold = BRIMLO_TRY(m.one<bool>("cold"));
  r.place = BRIMLO_TRY(m.one<Text>("place"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> add_rclone_from(args::Matches& m) {
  StorageCmd::AddRclone r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.remote = BRIMLO_TRY(m.one<Text>("remote"));
  r.cold = BRIMLO_TRY(m.one<bool>("cold"));
  r.place = BRIMLO_TRY(m.one<Text>("place"));
  return StorageCmd{std::move(r)};
}

Result<StorageCmd> mark_rotated_from(args::Matches& m) {
  return StorageCmd{StorageCmd::MarkRotated{BRIMLO_TRY(m.one<Text>("name"))}};
}

std::vector<GroupPart<StorageCmd>> storage_parts() { return {storage_adding(), storage_upkeep()}; }

Command storage() {
  return with_parts(Command("storage").group("Storage"), storage_parts())
      .as_group()
      .summary("Manage storages");
}

Result<Cmd> storage_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<StorageCmd>(m, converters_of(storage_parts())));
  return Cmd{Cmd::Storage{std::move(command)}};
}

}  // namespace

GroupPart<StorageCmd> storage_adding() {
  return {{add_local(), carrier_for(), add_s3(), add_rclone(), mark_rotated()},
          {{"add-local", add_local_from},
           {"carrier-for", carrier_for_from},
           {"add-s3", add_s3_from},
           {"add-rclone", add_rclone_from},
           {"mark-rotated", mark_rotated_from}}};
}

std::vector<Entry> storage_entries() { return {{"storage", storage, storage_from}}; }

}  // namespace brimlo::cli::commands
