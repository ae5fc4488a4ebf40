#include <limits>

#include <gtest/gtest.h>

#include "tests/support/command_lines.h"

namespace brimlo::cli {
namespace {

using testing::refusal;

template <typename V>
const V& disk(const Cli& c) {
  return testing::sub_of<V, Cmd::Disk>(c);
}

TEST(CliDisk, AcceptedLinesGiveTheirRecords) {
  testing::expect_records({
      {{"disk", "add", "/mnt/a", "--pool", "shelf", "--label", "A 1"},
       [](const Cli& c) {
         const auto& a = disk<DiskCmd::Add>(c);
         EXPECT_EQ(a.mount_path, Path("/mnt/a"));
         EXPECT_EQ(a.pool, "shelf");
         EXPECT_EQ(a.label, "A 1");
         EXPECT_EQ(a.place, "");
       }},
      {{"disk", "add", "--place=", "--label", "A", "m", "--pool", "p"},
       [](const Cli& c) { EXPECT_EQ(disk<DiskCmd::Add>(c).place, ""); }},
      {{"disk", "place", "A", ""},
       [](const Cli& c) {
         EXPECT_EQ(disk<DiskCmd::Place>(c).label, "A");
         EXPECT_EQ(disk<DiskCmd::Place>(c).place, "");
       }},
      {{"disk", "group"},
       [](const Cli& c) { EXPECT_FALSE(disk<DiskCmd::Group>(c).pool || disk<DiskCmd::Group>(c).copies); }},
      {{"disk", "group", "shelf"}, [](const Cli& c) { EXPECT_FALSE(disk<DiskCmd::Group>(c).copies); }},
      {{"disk", "group", "shelf", "--copies", "4294967295"},
       [](const Cli& c) { EXPECT_EQ(disk<DiskCmd::Group>(c).copies, 4294967295u); }},
      {{"disk", "group", "--copies", "+0"}, [](const Cli& c) { EXPECT_EQ(disk<DiskCmd::Group>(c).copies, 0u); }},
      {{"disk", "list"},
       [](const Cli& c) {
         EXPECT_EQ(disk<DiskCmd::List>(c).sort, "name");
         EXPECT_FALSE(disk<DiskCmd::List>(c).reverse);
       }},
      {{"disk", "list", "--sort", "seen", "--reverse"},
       [](const Cli& c) {
         EXPECT_EQ(disk<DiskCmd::List>(c).sort, "seen");
         EXPECT_TRUE(disk<DiskCmd::List>(c).reverse);
       }},
      {{"disk", "list", "--sort", "colour"}, [](const Cli& c) { EXPECT_EQ(disk<DiskCmd::List>(c).sort, "colour"); }},
      {{"disk", "suggest"},
       [](const Cli& c) { EXPECT_FALSE(disk<DiskCmd::Suggest>(c).pool || disk<DiskCmd::Suggest>(c).remind); }},
      {{"disk", "suggest", "--remind", "off", "--pool", "shelf"},
       [](const Cli& c) {
         EXPECT_EQ(disk<DiskCmd::Suggest>(c).remind, "off");
         EXPECT_EQ(disk<DiskCmd::Suggest>(c).pool, "shelf");
       }},
      {{"disk", "check", "A", "--full"}, [](const Cli& c) { EXPECT_TRUE(disk<DiskCmd::Check>(c).full); }},
      {{"disk", "eject", "A"}, [](const Cli& c) { EXPECT_EQ(disk<DiskCmd::Eject>(c).label, "A"); }},
      {{"disk", "init", "/dev/sdc", "--pool", "p", "--label", "Blue one", "--confirm", "/dev/sdd"},
       [](const Cli& c) {
         const auto& i = disk<DiskCmd::Init>(c);
         EXPECT_EQ(i.device, Path("/dev/sdc"));
         EXPECT_EQ(i.confirm, "/dev/sdd");
         EXPECT_EQ(i.label, "Blue one");
         EXPECT_EQ(i.place, "");
       }},
      {{"disk", "insert"},
       [](const Cli& c) {
         const auto& i = disk<DiskCmd::Insert>(c);
         EXPECT_FALSE(i.label);
         EXPECT_FALSE(i.no_fill || i.no_verify);
       }},
      {{"disk", "insert", "A", "--no-fill", "--no-verify"},
       [](const Cli& c) {
         const auto& i = disk<DiskCmd::Insert>(c);
         EXPECT_EQ(i.label, "A");
         EXPECT_TRUE(i.no_fill && i.no_verify);
       }},
      {{"disk", "unmount", "A", "--no-power-off"}, [](const Cli& c) { EXPECT_TRUE(disk<DiskCmd::Unmount>(c).no_power_off); }},
      {{"disk", "fetch-set"},
       [](const Cli& c) {
         const auto& f = disk<DiskCmd::FetchSet>(c);
         EXPECT_FALSE(f.threshold_mib || f.overhead_secs || f.link_mbit || f.disk_mb_per_sec);
       }},
      {{"disk", "fetch-set", "--threshold-mib", "18446744073709551615", "--overhead-secs", "0", "--link-mbit", "12.5",
        "--disk-mb-per-sec=-3"},
       [](const Cli& c) {
         const auto& f = disk<DiskCmd::FetchSet>(c);
         EXPECT_EQ(f.threshold_mib, std::numeric_limits<uint64_t>::max());
         EXPECT_EQ(f.overhead_secs, 0u);
         EXPECT_EQ(f.link_mbit, 12.5);
         EXPECT_EQ(f.disk_mb_per_sec, -3.0);
       }},
      {{"disk", "pool-set", "shelf", "--verify-after-days", "0"},
       [](const Cli& c) {
         EXPECT_EQ(disk<DiskCmd::PoolSet>(c).pool, "shelf");
         EXPECT_EQ(disk<DiskCmd::PoolSet>(c).verify_after_days, 0u);
       }},
      {{"disk", "retire", "A"}, [](const Cli& c) { EXPECT_EQ(disk<DiskCmd::Retire>(c).label, "A"); }},
  });
}

TEST(CliDisk, RefusedLinesGiveTheirTexts) {
  const std::string missing = "the following required arguments were not provided:";
  const std::string add_usage = "brimlo disk add [OPTIONS] --pool <POOL> --label <LABEL> <MOUNT_PATH>";
  testing::expect_refusals({
      {{"disk", "add", "/m"}, refusal(missing + "\n  --pool <POOL>\n  --label <LABEL>", add_usage)},
      {{"disk", "add", "", "--pool", "p", "--label", "l"},
       refusal("a value is required for '<MOUNT_PATH>' but none was supplied", add_usage)},
      {{"disk", "place", "A"}, refusal(missing + "\n  <PLACE>", "brimlo disk place [OPTIONS] <LABEL> <PLACE>")},
      {{"disk", "group", "--copies", "4294967296"},
       refusal("invalid value '4294967296' for '--copies <COPIES>': 4294967296 is not in 0..=4294967295",
               "brimlo disk group [OPTIONS] [POOL]")},
      {{"disk", "group", "--copies=-1"},
       refusal("invalid value '-1' for '--copies <COPIES>': -1 is not in 0..=4294967295",
               "brimlo disk group [OPTIONS] [POOL]")},
      {{"disk", "group", "--copies", "1.5"},
       refusal("invalid value '1.5' for '--copies <COPIES>': invalid digit found in string",
               "brimlo disk group [OPTIONS] [POOL]")},
      {{"disk", "list", "--reverse=yes"},
       refusal("unexpected value 'yes' for '--reverse' found; no more were expected", "brimlo disk list [OPTIONS]")},
      {{"disk", "suggest", "--remind", "ON"},
       refusal("invalid value 'ON' for '--remind <REMIND>'\n  [possible values: on, off]", "brimlo disk suggest [OPTIONS]")},
      {{"disk", "suggest", "--remind"},
       refusal("a value is required for '--remind <REMIND>' but none was supplied", "brimlo disk suggest [OPTIONS]")},
      {{"disk", "check"}, refusal(missing + "\n  <LABEL>", "brimlo disk check [OPTIONS] <LABEL>")},
      {{"disk", "eject", "A", "B"}, refusal("unexpected argument 'B' found", "brimlo disk eject [OPTIONS] <LABEL>")},
      {{"disk", "init", "", "--pool", "p", "--label", "l"},
       refusal("a value is required for '<DEVICE>' but none was supplied",
               "brimlo disk init [OPTIONS] --pool <POOL> --label <LABEL> <DEVICE>")},
      {{"disk", "unmount"}, refusal(missing + "\n  <LABEL>", "brimlo disk unmount [OPTIONS] <LABEL>")},
      {{"disk", "fetch-set", "--threshold-mib", "18446744073709551616"},
       refusal("invalid value '18446744073709551616' for '--threshold-mib <THRESHOLD_MIB>': number too large to fit "
               "in target type",
               "brimlo disk fetch-set [OPTIONS]")},
      {{"disk", "fetch-set", "--overhead-secs", "1.5"},
       refusal("invalid value '1.5' for '--overhead-secs <OVERHEAD_SECS>': invalid digit found in string",
               "brimlo disk fetch-set [OPTIONS]")},
      {{"disk", "fetch-set", "--link-mbit", "fast"},
       refusal("invalid value 'fast' for '--link-mbit <LINK_MBIT>': invalid float literal", "brimlo disk fetch-set [OPTIONS]")},
      {{"disk", "pool-set", "shelf"},
       refusal(missing + "\n  --verify-after-days <VERIFY_AFTER_DAYS>",
               "brimlo disk pool-set [OPTIONS] --verify-after-days <VERIFY_AFTER_DAYS> <POOL>")},
      {{"disk", "retire", "--full", "A"}, refusal("unexpected argument '--full' found", "brimlo disk retire [OPTIONS] <LABEL>")},
      {{"disk", "format"}, refusal("unrecognized subcommand 'format'", "brimlo disk [OPTIONS] <COMMAND>")},
  });
}

TEST(CliDisk, HelpListsTheSubcommandsInOrder) {
  auto help = testing::stopped({"disk", "-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Removable disks of a disk pool: init, add, insert, unmount, list, check, eject, retire\n"));
  size_t at = 0;
  for (const char* name : {"add", "place", "group", "list", "suggest", "check", "eject", "init", "insert", "unmount",
                           "fetch-set", "pool-set", "retire", "help"}) {
    size_t found = help.out.find(std::string("\n  ") + name + " ", at);
    EXPECT_NE(found, std::string::npos) << name;
    at = found;
  }
  auto suggest = testing::stopped({"disk", "help", "suggest"}).out;
  EXPECT_NE(suggest.find("on or off [possible values: on, off]"), std::string::npos);
}

}  // namespace
}  // namespace brimlo::cli
