#include "core/engine/prices.h"

#include <gtest/gtest.h>

#include "core/advice/storage_advice.h"
#include "core/engine/engine.h"
#include "core/ledger3/view.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

StorageSpec local(std::string name) {
  return StorageSpec{StorageSpec::LocalDir{.name = std::move(name), .path = "/nonexistent"}};
}

TEST(StoragePrices, SetRefuseAndRemove) {
  testing::EngineHome h;
  Engine e = h.open();
  e.config().storages = {local("disk")};
  EXPECT_EQ(e.set_storage_price("nowhere", StoragePrice{.storage_per_gb_month = 1}).error().full(),
            "unknown storage nowhere");
  EXPECT_EQ(e.set_storage_price("disk", StoragePrice{.storage_per_gb_month = -0.01}).error().full(),
            "prices must be zero or more");
  EXPECT_EQ(e.set_storage_price("disk", StoragePrice{.egress_per_gb = std::nan("")}).error().full(),
            "prices must be zero or more");
  EXPECT_FALSE(e.storage_price("disk"));

  ASSERT_TRUE(e.set_storage_price("disk", StoragePrice{.storage_per_gb_month = -0.0, .currency = " eur "}).ok());
  auto set = e.storage_prices_set_by_user("disk");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->currency, "EUR");
  EXPECT_EQ(e.storage_price("disk")->source, "set by you");
  // A price with only a currency removes the entry.
  ASSERT_TRUE(e.set_storage_price("disk", StoragePrice{.currency = "USD"}).ok());
  EXPECT_FALSE(e.storage_prices_set_by_user("disk"));
  EXPECT_FALSE(e.config().prices.contains("disk"));
}

TEST(StoragePrices, MergedFillsGapsFromTheBuiltInFigures) {
  const StoragePrice builtin{.storage_per_gb_month = 0.02, .egress_per_gb = 0.09, .currency = "USD", .source = "x.org"};
  EXPECT_EQ(StoragePrice::merged(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(StoragePrice::merged(std::nullopt, builtin), builtin);
  auto both = StoragePrice::merged(StoragePrice{.storage_per_gb_month = 0.01}, builtin);
  EXPECT_EQ(both->storage_per_gb_month, 0.01);
  EXPECT_EQ(both->egress_per_gb, 0.09);
  EXPECT_EQ(both->currency, "USD");
  EXPECT_EQ(both->source, "set by you; other figures from x.org");
}

TEST(StoragePrices, MonthlyCostFromTheViewsPacks) {
  testing::EngineHome h;
  Engine e = h.open();
  e.config().storages = {local("disk"), local("egress")};
  ASSERT_TRUE(e.set_storage_price("disk", StoragePrice{.storage_per_gb_month = 0.01, .currency = "eur"}).ok());
  ASSERT_TRUE(e.set_storage_price("egress", StoragePrice{.egress_per_gb = 0.05, .currency = "usd"}).ok());
  ledger3::LedgerView view;
  const uint16_t idx = *view.tables.storage("disk");
  for (uint8_t i = 0; i < 12; ++i) {  // 12 packs of 256 MiB: 3 GiB
    ledger3::Hash32 pack{};
    pack[0] = i;
    auto& record = view.packs.get_or_add(pack);
    record.size_class = 5;
    record.place_mut(idx).stored_by = 1;
    record.place_mut(idx).stored_at = 1;
  }
  auto rows = e.estimates_from(view, {{"disk", 1073741824}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bytes, 3u * 1073741824);
  EXPECT_DOUBLE_EQ(*rows[0].monthly_cost, 0.03);
  EXPECT_DOUBLE_EQ(*rows[0].idle_monthly_cost, 0.01);
  EXPECT_EQ(rows[0].kind, "local-dir");
  EXPECT_FALSE(rows[1].monthly_cost);
  EXPECT_EQ(rows[1].currency, "USD");
  EXPECT_EQ(json::compact(rows[1].to_json()),
            R"({"name":"egress","kind":"local-dir","cold":false,"carrier":false,"price":{"egress_per_gb":0.05,)"
            R"("currency":"USD","source":"set by you"},"bytes":0,"monthly_cost":null,"idle_monthly_cost":null,)"
            R"("currency":"USD"})");
}

TEST(StorageAdvice, IdleDaysAndClassEstimates) {
  const int64_t now = 100 * 86'400;
  std::vector<advice::FileRow> files = {
      {"F", "read-lately", now - 2 * 86'400, 10, now - 40 * 86'400},
      {"F", "exactly-30", std::nullopt, 1073741824, now - 30 * 86'400},
      {"F", "old-small", std::nullopt, 5, now - 90 * 86'400},
  };
  const json::Value doc = json::Value::parse(R"({
    "name": "Cloudy", "currency": "EUR",
    "storage_classes": [
      {"name": "hot", "kind": "standard", "storage_price_per_gb_month": [{"price": {"value": 2, "source_url": "u", "last_verified": "2026-01-01"}}]},
      {"name": "plans", "kind": "standard", "plans": [1], "storage_price_per_gb_month": [{"price": {"value": 0}}, {"price": {"value": 0.5}}]},
      {"name": "deep", "kind": "archive", "storage_price_per_gb_month": [{"price": {"value": 0.001}}],
       "retrieval": {"price_per_gb": {"value": 0.02}, "typical_delay": {"value": "12 hours"}},
       "minimum_storage_duration_days": {"value": 180}},
      {"name": "flat"},
      {"name": "empty", "storage_price_per_gb_month": []}
    ]})");
  const json::Value docs[] = {doc};
  const advice::Advice a = advice::storage_advice(files, 30, now, docs);
  ASSERT_EQ(a.idle_files.size(), 2u);
  EXPECT_EQ(a.idle_files[0].path, "exactly-30") << "largest first";
  EXPECT_EQ(a.idle_files[0].idle_days, 30);
  EXPECT_EQ(a.idle_files[1].idle_days, 90);
  EXPECT_EQ(a.idle_bytes, 1073741829u);
  ASSERT_EQ(a.estimates.size(), 3u);
  EXPECT_EQ(a.estimates[0].class_name, "deep");
  EXPECT_EQ(a.estimates[0].minimum_storage_days, 180u);
  EXPECT_EQ(a.estimates[0].typical_delay, "12 hours");
  EXPECT_NEAR(*a.estimates[0].retrieval_cost_once, 0.02, 1e-9);
  EXPECT_EQ(a.estimates[1].class_name, "plans");
  EXPECT_EQ(a.estimates[1].storage_price_per_gb_month, 0.5) << "the free first band of a plan is passed over";
  EXPECT_EQ(a.estimates[2].source_url, "u");
  ASSERT_EQ(a.notes.size(), 3u);
  EXPECT_EQ(a.notes[2], "Cloudy: flat is not priced per GB in the data set and is left out.");

  advice::CostTotals totals;
  advice::add_cost(totals, "", 1.5);
  advice::add_cost(totals, "?", 1);
  EXPECT_EQ(totals, (advice::CostTotals{{"?", 2.5}}));
}

}  // namespace
}  // namespace brimlo
