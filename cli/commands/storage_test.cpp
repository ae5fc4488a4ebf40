#include <gtest/gtest.h>

#include "tests/support/command_lines.h"

namespace brimlo::cli {
namespace {

using testing::refusal;

template <typename V>
const V& storage(const Cli& c) {
  return testing::sub_of<V, Cmd::Storage>(c);
}

TEST(CliStorage, AcceptedLinesGiveTheirRecords) {
  testing::expect_records({
      {{"storage", "add-local", "nas", "rel/dir"},
       [](const Cli& c) {
         const auto& a = storage<StorageCmd::AddLocal>(c);
         EXPECT_EQ(a.name, "nas");
         EXPECT_EQ(a.path, Path("rel/dir"));
         EXPECT_FALSE(a.cold || a.carrier);
         EXPECT_TRUE(a.carrier_for.empty());
         EXPECT_EQ(a.place, "");
       }},
      {{"storage", "add-local", "usb", "/m", "--carrier-for", "b", "--carrier", "--carrier-for", "a", "--carrier-for=b",
        "--place="},
       [](const Cli& c) {
         const auto& a = storage<StorageCmd::AddLocal>(c);
         EXPECT_TRUE(a.carrier);
         EXPECT_EQ(a.carrier_for, (std::vector<Text>{"b", "a", "b"}));
         EXPECT_EQ(a.place, "");
       }},
      {{"storage", "carrier-for", "usb"}, [](const Cli& c) { EXPECT_TRUE(storage<StorageCmd::CarrierFor>(c).devices.empty()); }},
      {{"storage", "carrier-for", "usb", "a", "b", "c", "d"},
       [](const Cli& c) { EXPECT_EQ(storage<StorageCmd::CarrierFor>(c).devices, (std::vector<Text>{"a", "b", "c", "d"})); }},
      {{"storage", "add-s3", "b2", "--endpoint", "https://e", "--bucket", "bk", "--access-key-id", "AK"},
       [](const Cli& c) {
         const auto& s = storage<StorageCmd::AddS3>(c);
         EXPECT_EQ(s.endpoint, "https://e");
         EXPECT_EQ(s.region, "us-east-1");
         EXPECT_EQ(s.bucket, "bk");
         EXPECT_EQ(s.prefix, "");
         EXPECT_EQ(s.access_key_id, "AK");
         EXPECT_EQ(s.place, "");
         EXPECT_FALSE(s.secret_file || s.storage_class);
         EXPECT_FALSE(s.virtual_host || s.insecure_http || s.cold);
       }},
      {{"storage", "add-s3", "--prefix=-x", "--endpoint", "e", "--bucket", "b", "--access-key-id", "k", "--secret-file",
        "key.txt", "--virtual-host", "--insecure-http", "--storage-class", "GLACIER_IR", "--cold", "--", "-odd"},
       [](const Cli& c) {
         const auto& s = storage<StorageCmd::AddS3>(c);
         EXPECT_EQ(s.name, "-odd");
         EXPECT_EQ(s.prefix, "-x");
         EXPECT_EQ(s.secret_file, Path("key.txt"));
         EXPECT_EQ(s.storage_class, "GLACIER_IR");
         EXPECT_TRUE(s.virtual_host && s.insecure_http && s.cold);
       }},
      {{"storage", "add-rclone", "gd", "nocolon", "--cold"},
       [](const Cli& c) {
         EXPECT_EQ(storage<StorageCmd::AddRclone>(c).remote, "nocolon");
         EXPECT_TRUE(storage<StorageCmd::AddRclone>(c).cold);
       }},
      {{"storage", "mark-rotated", "b2"}, [](const Cli& c) { EXPECT_EQ(storage<StorageCmd::MarkRotated>(c).name, "b2"); }},
      {{"storage", "add-pool", "shelf"},
       [](const Cli& c) {
         const auto& p = storage<StorageCmd::AddPool>(c);
         EXPECT_EQ(p.place, "");
         EXPECT_EQ(p.reserve_percent, 5u);
         EXPECT_TRUE(p.scan_root.empty());
         EXPECT_EQ(p.copies, 1u);
       }},
      {{"storage", "add-pool", "shelf", "--scan-root", "/Volumes/a", "--scan-root", "/Volumes/b", "--reserve-percent",
        "150", "--copies", "0"},
       [](const Cli& c) {
         const auto& p = storage<StorageCmd::AddPool>(c);
         EXPECT_EQ(p.scan_root, (std::vector<Path>{"/Volumes/a", "/Volumes/b"}));
         EXPECT_EQ(p.reserve_percent, 150u);
         EXPECT_EQ(p.copies, 0u);
       }},
      {{"storage", "set", "nas", "--min-free", "default"}, [](const Cli& c) { EXPECT_EQ(storage<StorageCmd::Set>(c).min_free, "default"); }},
      {{"storage", "list", "--json"}, [](const Cli& c) { (void)storage<StorageCmd::List>(c); }},
      {{"storage", "remove", "old", "--dry-run", "--delete-data"},
       [](const Cli& c) { EXPECT_TRUE(storage<StorageCmd::Remove>(c).dry_run && storage<StorageCmd::Remove>(c).delete_data); }},
      {{"storage", "price", "b2"},
       [](const Cli& c) {
         const auto& p = storage<StorageCmd::Price>(c);
         EXPECT_FALSE(p.gb_month || p.egress || p.retrieval || p.min_days || p.currency);
         EXPECT_FALSE(p.clear);
       }},
      {{"storage", "price", "b2", "--gb-month", "6e-3", "--currency", "EUR", "--clear", "--egress=-1", "--min-days", "90"},
       [](const Cli& c) {
         const auto& p = storage<StorageCmd::Price>(c);
         EXPECT_EQ(p.gb_month, 0.006);
         EXPECT_EQ(p.egress, -1.0);
         EXPECT_EQ(p.min_days, 90u);
         EXPECT_EQ(p.currency, "EUR");
         EXPECT_TRUE(p.clear);
       }},
      {{"storage", "drain", "status"},
       [](const Cli& c) {
         const auto& d = storage<StorageCmd::Drain>(c);
         EXPECT_EQ(d.name, "status");
         EXPECT_FALSE(d.stop || d.plan || d.remove_when_empty || d.confirm_cold_read || d.background);
         EXPECT_FALSE(d.budget_gb_per_day);
       }},
      {{"storage", "drain", "old", "--plan", "--remove-when-empty"},
       [](const Cli& c) { EXPECT_TRUE(storage<StorageCmd::Drain>(c).plan && storage<StorageCmd::Drain>(c).remove_when_empty); }},
      {{"storage", "drain", "old", "--stop", "--budget-gb-per-day", "2", "--background"},
       [](const Cli& c) { EXPECT_EQ(storage<StorageCmd::Drain>(c).budget_gb_per_day, 2.0); }},
      {{"storage", "quota", "nas"},
       [](const Cli& c) {
         const auto& q = storage<StorageCmd::Quota>(c);
         EXPECT_FALSE(q.bytes || q.objects);
         EXPECT_FALSE(q.clear || q.measure);
       }},
      {{"storage", "quota", "nas", "--bytes", "1TB", "--objects", "18446744073709551615"},
       [](const Cli& c) {
         EXPECT_EQ(storage<StorageCmd::Quota>(c).bytes, "1TB");
         EXPECT_EQ(storage<StorageCmd::Quota>(c).objects, 18446744073709551615u);
       }},
      {{"storage", "quota", "nas", "--clear", "--measure"},
       [](const Cli& c) { EXPECT_TRUE(storage<StorageCmd::Quota>(c).clear && storage<StorageCmd::Quota>(c).measure); }},
  });
}

TEST(CliStorage, RefusedLinesGiveTheirTexts) {
  const std::string missing = "the following required arguments were not provided:";
  const std::string local = "brimlo storage add-local [OPTIONS] <NAME> <PATH>";
  const std::string s3 =
      "brimlo storage add-s3 [OPTIONS] --endpoint <ENDPOINT> --bucket <BUCKET> --access-key-id <ACCESS_KEY_ID> <NAME>";
  const std::string drain = "brimlo storage drain [OPTIONS] <NAME>";
  const std::string quota = "brimlo storage quota [OPTIONS] <NAME>";
  testing::expect_refusals({
      {{"storage", "add-local", "n"}, refusal(missing + "\n  <PATH>", local)},
      {{"storage", "add-local", "n", "/p", "--carrier", "--cold"},
       refusal("the argument '--cold' cannot be used with '--carrier'", local)},
      {{"storage", "add-local", "n", "/p", "--cold", "--carrier"},
       refusal("the argument '--carrier' cannot be used with '--cold'", local)},
      {{"storage", "add-local", "n", "/p", "--cold", "--carrier-for", "d"}, refusal(missing + "\n  --carrier", local)},
      {{"storage", "add-local", "n", "/p", "--cold=yes"},
       refusal("unexpected value 'yes' for '--cold' found; no more were expected", local)},
      {{"storage", "add-local", "-n", "/p"}, refusal("unexpected argument '-n' found", local)},
      {{"storage", "add-s3", "b2", "--endpoint", "e", "--bucket", "b"}, refusal(missing + "\n  --access-key-id <ACCESS_KEY_ID>", s3)},
      {{"storage", "add-s3", "b2", "--endpoint", "e", "--bucket", "b", "--access-key-id", "k", "--secret-access-key", "s"},
       refusal("unexpected argument '--secret-access-key' found", s3)},
      {{"storage", "add-s3", "b2", "--secret-file="},
       refusal("a value is required for '--secret-file <FILE>' but none was supplied", s3)},
      {{"storage", "add-s3", "b2", "--prefix", "-x"},
       refusal("a value is required for '--prefix <PREFIX>' but none was supplied", s3)},
      {{"storage", "add-s3", "b2", "--region", "a", "--region", "a"},
       refusal("the argument '--region <REGION>' cannot be used multiple times", s3)},
      {{"storage", "add-rclone", "gd"},
       refusal(missing + "\n  <REMOTE>", "brimlo storage add-rclone [OPTIONS] <NAME> <REMOTE>")},
      {{"storage", "mark-rotated", "a", "b"},
       refusal("unexpected argument 'b' found", "brimlo storage mark-rotated [OPTIONS] <NAME>")},
      {{"storage", "add-pool", "s", "--place", "a", "--place", "b"},
       refusal("the argument '--place <PLACE>' cannot be used multiple times", "brimlo storage add-pool [OPTIONS] <NAME>")},
      {{"storage", "add-pool", "s", "--reserve-percent", "4294967296"},
       refusal("invalid value '4294967296' for '--reserve-percent <RESERVE_PERCENT>': 4294967296 is not in "
               "0..=4294967295",
               "brimlo storage add-pool [OPTIONS] <NAME>")},
      {{"storage", "add-pool", "s", "--reserve-percent=-1"},
       refusal("invalid value '-1' for '--reserve-percent <RESERVE_PERCENT>': -1 is not in 0..=4294967295",
               "brimlo storage add-pool [OPTIONS] <NAME>")},
      {{"storage", "set", "nas"},
       refusal(missing + "\n  --min-free <MIN_FREE>", "brimlo storage set [OPTIONS] --min-free <MIN_FREE> <NAME>")},
      {{"storage", "list", "nas"}, refusal("unexpected argument 'nas' found", "brimlo storage list [OPTIONS]")},
      {{"storage", "list", "--dry-run"}, refusal("unexpected argument '--dry-run' found", "brimlo storage list [OPTIONS]")},
      {{"storage", "price", "b2", "--gb-month", "abc"},
       refusal("invalid value 'abc' for '--gb-month <GB_MONTH>': invalid float literal",
               "brimlo storage price [OPTIONS] <NAME>")},
      {{"storage", "price", "b2", "--gb-month", "-1"},
       refusal("a value is required for '--gb-month <GB_MONTH>' but none was supplied",
               "brimlo storage price [OPTIONS] <NAME>")},
      {{"storage", "drain", "old", "--stop", "--plan"}, refusal("the argument '--plan' cannot be used with '--stop'", drain)},
      {{"storage", "drain", "old", "--plan", "--stop"}, refusal("the argument '--stop' cannot be used with '--plan'", drain)},
      {{"storage", "drain", "old", "--remove-when-empty", "--stop"},
       refusal("the argument '--stop' cannot be used with '--remove-when-empty'", drain)},
      {{"storage", "drain", "old", "--plan=1"}, refusal("unexpected value '1' for '--plan' found; no more were expected", drain)},
      {{"storage", "quota", "nas", "--clear", "--objects", "5"},
       refusal("the argument '--objects <OBJECTS>' cannot be used with '--clear'", quota)},
      {{"storage", "quota", "nas", "--bytes", "2TiB", "--clear"},
       refusal("the argument '--clear' cannot be used with '--bytes <BYTES>'", quota)},
      {{"storage", "quota", "nas", "--objects=-1"},
       refusal("invalid value '-1' for '--objects <OBJECTS>': invalid digit found in string", quota)},
      {{"storage", "quota", "nas", "--objects", "18446744073709551616"},
       refusal("invalid value '18446744073709551616' for '--objects <OBJECTS>': number too large to fit in target type",
               quota)},
      {{"storage", "nas"}, refusal("unrecognized subcommand 'nas'", "brimlo storage [OPTIONS] <COMMAND>")},
  });
}

TEST(CliStorage, HelpListsTheSubcommandsAndOptionsInOrder) {
  auto help = testing::stopped({"storage", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Manage storages\n"));
  size_t at = 0;
  for (const char* name : {"add-local", "carrier-for", "add-s3", "add-rclone", "mark-rotated", "add-pool", "set", "list",
                           "remove", "price", "drain", "quota", "help"}) {
    size_t found = help.out.find(std::string("\n  ") + name + " ", at);
    EXPECT_NE(found, std::string::npos) << name;
    at = found;
  }
  auto s3 = testing::stopped({"storage", "add-s3", "--help"}).out;
  at = s3.find("<NAME>");
  for (const char* option : {"--endpoint", "--region", "--bucket", "--prefix", "--access-key-id", "--secret-file <FILE>",
                             "--virtual-host", "--insecure-http", "--storage-class", "--cold", "--place", "--home"}) {
    size_t found = s3.find(std::string("      ") + option, at);
    EXPECT_NE(found, std::string::npos) << option;
    at = found;
  }
  auto pool = testing::stopped({"storage", "add-pool", "-h"}).out;
  EXPECT_NE(pool.find("(at least 2 GiB is always kept) [default: 5]"), std::string::npos);
  EXPECT_NE(pool.find("different places [default: 1]"), std::string::npos);
}

}  // namespace
}  // namespace brimlo::cli
