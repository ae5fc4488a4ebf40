#include "core/engine/quotas.h"

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/ledger3/view.h"
#include "core/pool_files.h"
#include "core/storage.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using engine::quotas::QuotaChange;
using engine::quotas::StatusInputs;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kUnit = engine::quotas::kPackUnit;

TEST(QuotaArithmetic, PackedSizeAndCountFollowTheClasses) {
  struct Case {
    uint64_t total, packed, count;
  } cases[] = {
      {0, 0, 0},
      {10 * 1024, 256 * 1024, 1},
      {256 * 1024, 256 * 1024, 1},
      {256 * 1024 + 1, kMiB, 1},
      {kMiB, kMiB, 1},
      {16 * kMiB + 1, kUnit, 1},
      {kUnit, kUnit, 1},
      {kUnit + 1, kUnit + 256 * 1024, 2},
      {4 * kUnit, 4 * kUnit, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::quotas::packed_size(c.total), c.packed) << c.total;
    EXPECT_EQ(engine::quotas::pack_count(c.total), c.count) << c.total;
  }
}

TEST(QuotaStatusOf, StatesAtTheirEdges) {
  struct Case {
    std::optional<uint64_t> qb, qo;
    uint64_t used_bytes, used_objects;
    std::string state;
    std::optional<uint32_t> percent;
    std::optional<std::string> message;
  } cases[] = {
      {{}, {}, 5, 1, "none", {}, {}},
      {1'000'000'000, {}, 990'000'000, 0, "full", 99, "storage s is at its quota (990.0 MB of 1.0 GB)"},
      {1'000'000'000, {}, 989'999'999, 0, "warning", 98, "storage s is nearly full: 990.0 MB of 1.0 GB (98 %)"},
      {1'000'000'000, {}, 899'999'999, 0, "ok", 89, {}},
      {1'000'000'000, {}, 900'000'000, 0, "warning", 90, "storage s is nearly full: 900.0 MB of 1.0 GB (90 %)"},
      // The larger share decides the percent; the byte figures fill the message.
      {1'000'000'000, 1000, 500'000'000, 950, "warning", 95, "storage s is nearly full: 500.0 MB of 1.0 GB (95 %)"},
      {{}, 1000, 0, 990, "full", 99, "storage s is at its quota (990 of 1000 objects)"},
      {{}, 1000, 0, 950, "warning", 95, "storage s is nearly full: 950 of 1000 objects (95 %)"},
  };
  for (const auto& c : cases) {
    StatusInputs in;
    in.storage = "s";
    in.quota_bytes = c.qb;
    in.quota_objects = c.qo;
    in.blocks = {c.used_bytes, c.used_objects};
    in.pool = true;  // no metadata figures
    const QuotaStatus s = engine::quotas::status_of(in);
    EXPECT_EQ(s.state, c.state) << c.used_bytes << "/" << c.used_objects;
    EXPECT_EQ(s.percent, c.percent) << c.used_bytes;
    EXPECT_EQ(s.message, c.message) << c.used_bytes;
    EXPECT_EQ(s.used_bytes, c.used_bytes);
  }
}

TEST(QuotaStatusOf, MetadataIsMeasuredEstimatedOrLeftOutForPools) {
  engine::quotas::Measured measured{.measured_utc = 77, .metadata_bytes = 10, .metadata_objects = 2, .objects = 9};
  StatusInputs in;
  in.storage = "s";
  in.blocks = {1000, 3};
  in.estimate = {262'144, 32};
  QuotaStatus s = engine::quotas::status_of(in);
  EXPECT_EQ(s.metadata_bytes, 262'144u);
  EXPECT_EQ(s.used_objects, 35u);
  EXPECT_FALSE(s.measured_utc);
  in.measured = &measured;
  s = engine::quotas::status_of(in);
  EXPECT_EQ(s.used_bytes, 1010u);
  EXPECT_EQ(s.measured_utc, 77);
  in.pool = true;
  s = engine::quotas::status_of(in);
  EXPECT_EQ(s.metadata_bytes, 0u);
  EXPECT_FALSE(s.measured_utc);
  EXPECT_EQ(json::compact(s.to_json()),
            R"({"storage":"s","used_bytes":1000,"used_objects":3,"metadata_bytes":0,"state":"none"})");
}

QuotaGate gate_with(std::optional<__int128> bytes_left, std::optional<__int128> objects_left) {
  std::map<std::string, QuotaGate::Allowance, std::less<>> a;
  a["q"] = QuotaGate::Allowance{bytes_left, objects_left};
  std::map<std::string, std::string, std::less<>> m;
  m["q"] = "storage q is at its quota (1.0 MB of 2.0 MB)";
  return QuotaGate(std::move(a), std::move(m));
}

TEST(QuotaGate, EmptyGateAndStoragesWithoutQuotaAcceptEverything) {
  QuotaGate empty;
  EXPECT_TRUE(empty.take("any", 1ull << 40));
  EXPECT_TRUE(empty.take_pack("any", 1ull << 40));
  EXPECT_TRUE(empty.refusals().empty());
  QuotaGate gate = gate_with(0, {});
  EXPECT_TRUE(gate.take("free", 1ull << 40));
  EXPECT_EQ(gate.cost("free", 10).bytes, 256u * 1024) << "nothing was recorded for the storage without quota";
}

TEST(QuotaGate, BlocksCostTheGrowthOfTheRunsPacks) {
  QuotaGate gate = gate_with(256 * 1024, {});
  EXPECT_TRUE(gate.take("q", 10 * 1024));  // starts a 256 KiB class
  EXPECT_EQ(*gate.allowance("q")->bytes_left, 0);
  EXPECT_TRUE(gate.take("q", 100 * 1024)) << "fits the class already started: costs nothing";
  EXPECT_FALSE(gate.take("q", 200 * 1024)) << "would start the 1 MiB class";
  EXPECT_TRUE(gate.take("q", 1)) << "a refusal reserves nothing: the class still has room";
  // Giving back more than was taken leaves nothing taken and returns what it cost.
  gate.give_back("q", 1 * kMiB);
  EXPECT_EQ(*gate.allowance("q")->bytes_left, 256 * 1024);
  EXPECT_EQ(gate.cost("q", 10).bytes, 256u * 1024);
  EXPECT_EQ(gate.refusals(), std::vector<std::string>{"storage q is at its quota (1.0 MB of 2.0 MB)"})
      << "one line however often it refused";
}

TEST(QuotaGate, NegativeAllowanceRefusesEvenFreeBlocksAndPacksCountObjects) {
  QuotaGate gate = gate_with(-1, {});
  EXPECT_FALSE(gate.take("q", 0));
  QuotaGate objects = gate_with({}, 2);
  EXPECT_TRUE(objects.take_pack("q", kUnit + 1)) << "64 MiB + 1 byte is two objects";
  EXPECT_FALSE(objects.take_pack("q", 1));
  objects.give_back_pack("q", kUnit);
  EXPECT_EQ(*objects.allowance("q")->objects_left, 1);
}

TEST(QuotaGate, RefusalsAreSortedAndUnnamedStoragesGetTheShortLine) {
  std::map<std::string, QuotaGate::Allowance, std::less<>> a;
  a["b"] = QuotaGate::Allowance{0, {}};
  a["a"] = QuotaGate::Allowance{0, {}};
  std::map<std::string, std::string, std::less<>> m;
  m["b"] = "b full";
  QuotaGate gate(std::move(a), std::move(m));
  EXPECT_FALSE(gate.take("b", 1));
  EXPECT_FALSE(gate.take("a", 1));
  EXPECT_EQ(gate.refusals(), (std::vector<std::string>{"storage a is at its quota", "b full"}));
}

StorageSpec local(std::string name, fs::path path, bool carrier = false) {
  return StorageSpec{StorageSpec::LocalDir{.name = std::move(name), .path = std::move(path), .carrier = carrier}};
}

StorageSpec s3(std::string name) {
  return StorageSpec{StorageSpec::S3{.name = std::move(name), .endpoint = "http://127.0.0.1:9", .bucket = "b"}};
}

StorageSpec pool(std::string name) { return StorageSpec{StorageSpec::Pool{.name = std::move(name)}}; }

TEST(StorageQuotas, RefusalsChangeNothing) {
  testing::EngineHome h;
  Engine e = h.open();
  e.config().storages = {local("disk", h.dir() / "disk"), s3("cloud"), pool("pool"),
                         local("stick", h.dir() / "stick", true)};
  struct Case {
    std::string storage;
    QuotaChange bytes, objects;
    std::string error;
  } cases[] = {
      {"nowhere", QuotaChange::set(5), {}, "unknown storage nowhere"},
      {"cloud", QuotaChange::set(0), {}, "a quota must be more than zero; clear it instead"},
      {"disk", {}, QuotaChange::set(0), "a quota must be more than zero; clear it instead"},
      {"pool", QuotaChange::set(5), {},
       "pool is a disk pool: each disk keeps space free instead (reserve percent); quotas are for storages such as "
       "S3 buckets"},
      {"stick", {}, QuotaChange::set(5), "stick is a transferrer: it empties itself as devices receive what it carries"},
  };
  for (const auto& c : cases) {
    auto r = e.set_storage_quota(c.storage, c.bytes, c.objects);
    ASSERT_FALSE(r.ok()) << c.storage;
    EXPECT_EQ(r.error().full(), c.error);
  }
  EXPECT_TRUE(e.config().storage_settings.empty());
}

TEST(StorageQuotas, SetQuotasKeepTheOtherAndStampsRise) {
  testing::EngineHome h;
  Engine e = h.open();
  e.config().storages = {local("disk", h.dir() / "disk"), pool("pool")};
  ASSERT_TRUE(e.config().save(e.home()).ok());
  auto first = e.set_storage_quota("disk", QuotaChange::set(1'000'000'000), {});
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ(first->quota_bytes, 1'000'000'000u);
  EXPECT_EQ(first->state, "ok");
  const int64_t stamp = e.config().storage_settings.at("disk").updated_utc;
  auto second = e.set_storage_quota("disk", {}, QuotaChange::set(500));
  ASSERT_TRUE(second.ok()) << second.error().full();
  EXPECT_EQ(second->quota_bytes, 1'000'000'000u) << "the byte quota stays";
  EXPECT_EQ(second->quota_objects, 500u);
  EXPECT_GE(e.config().storage_settings.at("disk").updated_utc, stamp + 1);
  // Clearing is allowed on a pool.
  auto cleared = e.set_storage_quota("pool", QuotaChange::clear(), QuotaChange::clear());
  ASSERT_TRUE(cleared.ok()) << cleared.error().full();
  EXPECT_EQ(cleared->state, "none");
  EXPECT_EQ(cleared->metadata_bytes, 0u);
}

TEST(StorageQuotas, PublishingWithoutRecordStoragesFailsAfterSaving) {
  testing::EngineHome h;
  Engine e = h.open();
  e.config().storages = {pool("pool")};
  auto r = e.publish_storage_settings("pool", StorageSettings{.quota_objects = 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), "the storage settings could not be published: no storage holds the vault's records");
  EXPECT_EQ(e.config().storage_settings.at("pool").settings.quota_objects, 3u) << "kept on this device";
}

TEST(StorageQuotas, ClosedAndDrained) {
  testing::EngineHome h;
  Engine e = h.open();
  e.config().storage_settings["a"].settings.drain = DrainSetting{.phase = DrainPhase::Drained};
  e.config().storage_settings["b"].settings.drain = DrainSetting{.phase = DrainPhase::Draining};
  e.config().storage_settings["c"].settings.quota_bytes = 5;
  EXPECT_EQ(e.closed_storages(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(e.drained_storages(), (std::set<std::string>{"a"}));
  EXPECT_EQ(e.storage_settings("c").quota_bytes, 5u);
  EXPECT_EQ(e.storage_settings("none"), StorageSettings{});
}

TEST(StorageKeys, ReadDerivedAndCached) {
  testing::EngineHome h;
  Engine e = h.open();
  const fs::path file = e.home() / "state" / "storage-keys.json";
  // Unreachable storages get a derived key and nothing is cached.
  e.config().storages = {s3("cloud"), s3("other")};
  auto derived = e.storage_keys();
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_EQ(derived["cloud"].size(), 64u);
  EXPECT_NE(derived["cloud"], derived["other"]);
  EXPECT_EQ(e.storage_keys(), derived) << "derived keys are stable";
  EXPECT_FALSE(fs::exists(file));

  // A storage that answers gives its own identity, which is cached; a key of a
  // storage no longer configured is dropped.
  e.config().storages = {local("disk", h.dir() / "disk"), pool("pool")};
  ASSERT_TRUE(util::write_json(file, json::Value{{"gone", "00112233445566778899aabbccddeeff"}}).ok());
  auto keys = e.storage_keys();
  EXPECT_EQ(keys["disk"].size(), 32u);
  EXPECT_EQ(keys["pool"], e.pool_identity("pool").pool_id);
  auto cached = util::read_json<json::Value>(file);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(*cached, (json::Value{{"disk", keys["disk"]}, {"pool", keys["pool"]}}));
}

TEST(StorageQuotas, MeasuringCountsMetadataAndRefusesColdStorage) {
  testing::EngineHome h;
  Engine e = h.open();
  StorageSpec cold = local("cold", h.dir() / "cold");
  std::get<StorageSpec::LocalDir>(cold.v).cold = true;
  e.config().storages = {local("disk", h.dir() / "disk"), cold};
  ASSERT_TRUE(e.config().save(e.home()).ok());
  auto refused = e.measure_storage("cold");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(),
            "cold is cold storage: its records cannot be read without a restore; the estimate stays");
  {
    auto s = e.open_storage("disk");
    ASSERT_TRUE(s.ok()) << s.error().full();
    const std::vector<uint8_t> five(5, 1);
    ASSERT_TRUE((*s)->put_if_absent("vault/x.json", five).ok());
    ASSERT_TRUE((*s)->put_if_absent("packs/ab/abcd", five).ok());
  }
  auto measured = e.measure_storage("disk");
  ASSERT_TRUE(measured.ok()) << measured.error().full();
  ASSERT_TRUE(measured->measured_utc);
  auto file = util::read_json<json::Value>(e.home() / "state" / "storage-measured.json");
  ASSERT_TRUE(file.ok());
  const json::Value& entry = (*file)["disk"];
  EXPECT_EQ(entry["objects"].get<uint64_t>(), entry["metadata_objects"].get<uint64_t>() + 1) << "the pack is listed";
  EXPECT_EQ(measured->metadata_bytes, entry["metadata_bytes"].get<uint64_t>());
  EXPECT_FALSE(file->contains("cold"));
}

TEST(StorageQuotas, GateStartsFromTheViewAndTheMargin) {
  testing::EngineHome h;
  Engine e = h.open();
  e.config().storages = {pool("pool"), pool("free")};
  e.config().storage_settings["pool"].settings.quota_bytes = 1'000'000'000;
  ledger3::LedgerView view;
  const uint16_t idx = *view.tables.storage("pool");
  ledger3::Hash32 pack{};
  ledger3::PackPlace& place = view.packs.get_or_add(pack).place_mut(idx);
  place.stored_by = 1;
  place.stored_at = 1;
  view.packs.find(pack)->size_class = 5;  // 256 MiB
  EXPECT_EQ(e.quota_status_from(e.config().storages[0], e.block_usage(view)).used_bytes, 268'435'456u);
  QuotaGate gate = e.quota_gate(view);
  EXPECT_EQ(*gate.allowance("pool")->bytes_left, 1'000'000'000 - 10'000'000 - 268'435'456);
  EXPECT_FALSE(gate.allowance("free"));
  EXPECT_TRUE(e.storage_notes(view).empty());
  e.config().storage_settings["pool"].settings.quota_bytes = 100;
  e.config().storage_settings["free"].settings.drain = DrainSetting{};
  EXPECT_EQ(e.storage_notes(view),
            (std::vector<std::string>{"storage pool is at its quota (268.4 MB of 100 B): new blocks cannot go there",
                                      "storage free is being drained: it takes no new blocks"}));
}

}  // namespace
}  // namespace brimlo
