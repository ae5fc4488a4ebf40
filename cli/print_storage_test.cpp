#include "cli/print_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brimlo::cli {
namespace {

StorageSpec local(std::string name) { return StorageSpec{StorageSpec::LocalDir{.name = std::move(name), .path = "/d"}}; }

StorageEstimate bytes(uint64_t n) {
  StorageEstimate e;
  e.bytes = n;
  return e;
}

QuotaStatus quota(std::string state = "none") {
  QuotaStatus q;
  q.state = std::move(state);
  return q;
}

StoragePrice eur(double gb_month) {
  StoragePrice p;
  p.storage_per_gb_month = gb_month;
  p.currency = "EUR";
  return p;
}

struct Row {
  StorageSpec spec;
  StorageEstimate estimate;
  QuotaStatus quota;
};

std::string text_of(const Row& r, const std::map<std::string, bool>& probed = {}) {
  std::vector<StorageSpec> s{r.spec};
  std::vector<StorageEstimate> e{r.estimate};
  std::vector<QuotaStatus> q{r.quota};
  return storage_list_text({s, e, q, probed});
}

TEST(StorageListText, OneLinePerStorage) {
  StorageSpec keeps = local("usb");
  std::get<StorageSpec::LocalDir>(keeps.v).min_free = MinFree::bytes(10'000'000'000);
  StorageSpec carrier = local("stick");
  std::get<StorageSpec::LocalDir>(carrier.v).carrier = true;
  StorageSpec cold_s3{StorageSpec::S3{.name = "glacier", .endpoint = "https://s3", .bucket = "b", .cold = true}};
  StorageSpec pool{StorageSpec::Pool{.name = "shelf", .disks = {PoolDisk{.id = "a", .label = "one"}}}};
  StorageSpec pools{StorageSpec::Pool{.name = "shelf2"}};
  StorageSpec rclone{StorageSpec::Rclone{.name = "drive", .remote = "r:x"}};

  QuotaStatus warning = quota("warning");
  warning.quota_bytes = 2'000'000'000;
  warning.used_bytes = 1'900'000'000;
  warning.percent = 95;
  QuotaStatus full = warning;
  full.state = "full";
  QuotaStatus no_percent = quota("ok");
  no_percent.quota_bytes = 1000;
  QuotaStatus objects = quota("full");
  objects.quota_objects = 10;
  objects.used_objects = 10;
  QuotaStatus draining = quota("draining");
  draining.drain = "draining";

  StorageEstimate priced = bytes(2'000'000'000);
  priced.price = eur(0.004);
  priced.monthly_cost = 0.00745;
  priced.currency = "EUR";
  StorageEstimate unpriced_figures = bytes(5);
  unpriced_figures.price = StoragePrice{};

  const struct {
    Row row;
    std::string want;
  } cases[] = {
      {{local("backup-disk"), bytes(1'200'000'000), quota()}, "backup-disk (keeps 5 % free) | 1.2 GB stored | no price set"},
      {{keeps, bytes(0), quota()}, "usb (keeps 10.0 GB free) | 0 B stored | no price set"},
      {{carrier, bytes(999), quota()}, "stick (transferrer) (keeps 5 % free) | 999 B stored | no price set"},
      {{cold_s3, priced, warning},
       "glacier (cold) | 2.0 GB stored, quota 2.0 GB (1.9 GB used, 95 %, nearly full) | 0.004 EUR/GB-month | about "
       "0.01 EUR a month"},
      {{cold_s3, bytes(0), full}, "glacier (cold) | 0 B stored, quota 2.0 GB (1.9 GB used, 95 %, FULL) | no price set"},
      {{rclone, bytes(0), no_percent}, "drive | 0 B stored, quota 1.0 kB (0 B used, 0 %) | no price set"},
      {{rclone, bytes(0), objects}, "drive | 0 B stored, quota 10 objects (10 used, FULL) | no price set"},
      {{pool, bytes(0), draining}, "shelf (pool of 1 disk) (draining) | 0 B stored | no price set"},
      {{pools, unpriced_figures, quota()}, "shelf2 (pool of 0 disks) | 5 B stored | no price set"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.row), c.want);

  const Row probed{local("nas"), bytes(0), quota()};
  EXPECT_EQ(text_of(probed, {{"nas", false}}), "nas (keeps 5 % free) | 0 B stored | no price set | conditional writes: unsupported");
  EXPECT_EQ(text_of(probed, {{"nas", true}, {"other", false}}), "nas (keeps 5 % free) | 0 B stored | no price set");
}

TEST(StorageListText, ShortestListDecidesAndNoneIsOneEmptyLine) {
  std::vector<StorageSpec> s{local("a"), local("b")};
  std::vector<StorageEstimate> e{bytes(0), bytes(0)};
  std::vector<QuotaStatus> q{quota()};
  const std::map<std::string, bool> probed;
  EXPECT_EQ(storage_list_text({s, e, q, probed}), "a (keeps 5 % free) | 0 B stored | no price set");
  auto rows = storage_rows({s, e, q, probed});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 1u);
  std::vector<QuotaStatus> none;
  EXPECT_EQ(storage_list_text({s, e, none, probed}), "");
}

TEST(PriceText, TheFiguresThatAreSet) {
  StoragePrice all = eur(0.0045);
  all.egress_per_gb = 0.01;
  all.retrieval_per_gb = 0.02;
  all.minimum_storage_days = 180;
  StoragePrice no_storage;
  no_storage.egress_per_gb = 0.09;
  StoragePrice days_only;
  days_only.minimum_storage_days = 30;
  days_only.currency = "USD";
  StoragePrice whole;
  whole.storage_per_gb_month = 5;
  const struct {
    StoragePrice price;
    std::string want;
  } cases[] = {
      {StoragePrice{}, "no price set"},
      {all, "0.0045 EUR/GB-month, egress 0.01 EUR/GB, retrieval 0.02 EUR/GB, minimum 180 days"},
      {no_storage, "storage price unknown, egress 0.09/GB"},
      {days_only, "storage price unknown, minimum 30 days"},
      {whole, "5/GB-month"},
  };
  for (const auto& c : cases) EXPECT_EQ(price_text(c.price), c.want);
}

TEST(StorageRows, SpecWithEstimateAndQuotaInKeyOrder) {
  std::vector<StorageSpec> s{local("nas"), local("usb")};
  StorageEstimate priced = bytes(42);
  priced.price = eur(0.5);
  priced.monthly_cost = 1.25;
  StorageEstimate endless = bytes(0);
  endless.monthly_cost = std::numeric_limits<double>::infinity();
  std::vector<StorageEstimate> e{priced, endless};
  std::vector<QuotaStatus> q{quota("ok"), quota()};
  q[0].storage = "nas";
  const std::map<std::string, bool> probed{{"nas", true}};
  auto rows = storage_rows({s, e, q, probed});
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  ASSERT_EQ(rows->size(), 2u);

  const json::Value& first = (*rows)[0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "carrier", "cold", "conditional_writes", "kind", "monthly_cost",
                                            "name", "path", "place", "price", "quota"}));
  EXPECT_EQ(first["kind"], "local-dir");
  EXPECT_EQ(first["bytes"], 42);
  EXPECT_EQ(first["monthly_cost"], 1.25);
  EXPECT_EQ(first["price"]["storage_per_gb_month"], 0.5);
  EXPECT_EQ(first["quota"]["state"], "ok");
  std::vector<std::string> quota_keys;
  for (auto it = first["quota"].begin(); it != first["quota"].end(); ++it) quota_keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(quota_keys.begin(), quota_keys.end()));

  const json::Value& second = (*rows)[1];
  EXPECT_FALSE(second.contains("conditional_writes"));
  EXPECT_TRUE(second["price"].is_null());
  EXPECT_TRUE(second["monthly_cost"].is_null()) << "not a finite number";
}

TEST(StorageRows, PathThatIsNotTextFailsTheJson) {
  std::vector<StorageSpec> s{StorageSpec{StorageSpec::LocalDir{.name = "odd", .path = "/d/\xff"}}};
  std::vector<StorageEstimate> e{bytes(0)};
  std::vector<QuotaStatus> q{quota()};
  const std::map<std::string, bool> probed;
  EXPECT_FALSE(storage_rows({s, e, q, probed}).ok());
  EXPECT_EQ(storage_list_text({s, e, q, probed}).substr(0, 3), "odd");
}

}  // namespace
}  // namespace brimlo::cli
