#include "core/pool.h"

#include <gtest/gtest.h>

#include "core/env/disk_space.h"
#include "core/hex.h"
#include "core/util.h"
#include "tests/support/log_capture.h"
#include "tests/support/pool_world.h"
#include "tests/support/storage_contract.h"

namespace brimlo {
namespace {

using testing::bytes_of;
using testing::pack_key;
using testing::PoolWorld;

std::string error_of(const auto& r) { return r.ok() ? std::string("ok") : r.error().message(); }

// A pool of one disk in temporary directories keeps the storage contract.
std::unique_ptr<Storage> open_contract_pool(const std::filesystem::path&) {
  // The world lives as long as the test process: the pool keeps paths into it.
  static thread_local std::vector<std::unique_ptr<PoolWorld>> worlds;
  worlds.push_back(std::make_unique<PoolWorld>());
  auto pool = worlds.back()->open();
  worlds.back()->add(*pool, "only");
  return pool;
}
using testing::StorageContract;
INSTANTIATE_TEST_SUITE_P(Pool, StorageContract,
                         ::testing::Values(testing::ContractBackend{"pool", open_contract_pool, false}),
                         testing::contract_name);

TEST(Pool, TwoCopiesAcrossPlacesAndDetachedDisks) {
  PoolWorld w(2);
  Bytes data = bytes_of("pack contents");
  std::string key = pack_key(data);
  std::string a, b, first;
  {
    auto pool = w.open();
    a = w.add(*pool, "A", "home").id;
    b = w.add(*pool, "B", "office").id;
    w.add(*pool, "C", "office");
    ASSERT_TRUE(*pool->put_if_absent(key, data));
    EXPECT_EQ(pool->places_of(key), (std::set<std::string>{"home", "office"}));
    EXPECT_EQ(pool->locate_all(key).size(), 2u);
    ASSERT_TRUE(*pool->put_if_absent("packs/00/other", bytes_of("x")));
    first = pool->disk_by_label(pool->objects()[key].first)->label;
  }
  w.unplug("A");
  w.unplug("B");
  w.unplug("C");
  {
    auto pool = w.open();
    EXPECT_TRUE(*pool->exists(key));
    EXPECT_EQ(*pool->list("packs/"), (std::vector<std::string>{"packs/00/other", key}));
    auto got = pool->get(key);
    ASSERT_FALSE(got.ok());
    auto pe = pool_error(got.error());
    ASSERT_TRUE(pe);
    EXPECT_EQ(pe->kind, PoolError::Kind::NeedsDisk);
    EXPECT_EQ(got.error().message(), "attach disk " + first + " (home)");
    EXPECT_EQ(error_of(pool->put_if_absent("packs/00/new", bytes_of("n"))), "no disk of pool pool is attached");
    EXPECT_FALSE(*pool->put_if_absent(key, data));
  }
  // A delete while A is away removes B's copy now and queues A's.
  w.plug("B");
  {
    auto pool = w.open();
    ASSERT_TRUE(pool->remove(key).ok());
    EXPECT_FALSE(*pool->exists(key));
    EXPECT_FALSE(std::filesystem::exists(w.mount("B") / "brimlo" / key));
    EXPECT_EQ(pool->statuses_with(std::nullopt)[0].pending_deletes, 1u);
  }
  w.plug("A");
  {
    auto pool = w.open();
    EXPECT_TRUE(std::filesystem::exists(w.mount("A") / "brimlo" / key));
    auto applied = pool->apply_pending_deletes(a);
    ASSERT_TRUE(applied.ok()) << applied.error().full();
    EXPECT_EQ(*applied, (std::pair<uint64_t, uint64_t>{1, data.size()}));
    EXPECT_FALSE(std::filesystem::exists(w.mount("A") / "brimlo" / key));
    EXPECT_EQ(*pool->apply_pending_deletes(a), (std::pair<uint64_t, uint64_t>{0, 0}));
  }
}

TEST(Pool, OpenKeepsIndexRecordsAndWritesNothing) {
  PoolWorld w;
  auto& spec = std::get<StorageSpec::Pool>(w.spec.v);
  spec.disks.push_back(PoolDisk{"d1", "from spec", {}, 0, 0, 0, 0, false, {}, 0, 0, 0});
  {
    auto pool = w.open();
    EXPECT_EQ(pool->disks().size(), 1u);
  }
  auto path = w.home() / ("pool-" + w.identity().pool_id + ".json");
  EXPECT_FALSE(std::filesystem::exists(path));

  PoolIndex idx;
  idx.pool_id = "someone else's";
  idx.disks["d1"] = PoolDisk{"d1", "from index", {}, 0, 0, 0, 0, false, {}, 0, 0, 0};
  ASSERT_TRUE(util::write_atomic(path, idx.text()).ok());
  auto pool = w.open();
  EXPECT_EQ(pool->disk_by_label("d1")->label, "from index");
  ASSERT_TRUE(pool->set_retired("d1", true).ok());
  EXPECT_NE(env::read_file(path)->find(w.identity().pool_id), std::string::npos);
  EXPECT_EQ(error_of(pool->set_retired("nope", true)), "unknown disk");

  ASSERT_TRUE(util::write_atomic(path, "{").ok());
  auto bad = PoolStorage::open(w.spec, w.home(), w.identity());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "parse " + path.string());
  StorageSpec local{StorageSpec::LocalDir{"dir", "/x", false, false, {}, {}}};
  EXPECT_EQ(error_of(PoolStorage::open(local, w.home(), w.identity())), "storage dir is not a disk pool");
}

TEST(Pool, FindsDisksByMarker) {
  PoolWorld w;
  std::string id;
  {
    auto pool = w.open();
    id = w.add(*pool, "A").id;
    ASSERT_TRUE(*pool->put_if_absent("packs/00/a", bytes_of("a")));
  }
  // Another device's pool index lacks the disk: a marker with a valid MAC takes it in.
  std::filesystem::remove(w.home() / ("pool-" + w.identity().pool_id + ".json"));
  {
    auto pool = w.open();
    EXPECT_EQ(pool->mount_of(id), w.mount("A"));
    EXPECT_EQ(pool->objects_on(id), (std::vector<std::pair<std::string, uint64_t>>{{"packs/00/a", 1}}));
    EXPECT_EQ(*pool->get("packs/00/a"), bytes_of("a"));
  }
  // A marker without a MAC: known disks get one; unknown ones are listed and not used.
  auto marker = *DiskMarker::read(w.mount("A"));
  marker.mac_hex.clear();
  ASSERT_TRUE(util::write_atomic(w.mount("A") / ".brimlo-disk.json", json::pretty(marker.to_json())).ok());
  {
    auto pool = w.open();
    EXPECT_TRUE(pool->mount_of(id));
    EXPECT_FALSE(DiskMarker::read(w.mount("A"))->mac_hex.empty());
  }
  std::filesystem::create_directories(w.mount("B"));
  DiskMarker stray{w.identity().pool_id, "ffff", "stray", w.identity().vault_tag, 5, 1, {}};
  ASSERT_TRUE(util::write_atomic(w.mount("B") / ".brimlo-disk.json", json::pretty(stray.to_json())).ok());
  DiskMarker foreign{w.identity().pool_id, "eeee", "foreign", std::string(64, '0'), 5, 1, {}};
  std::filesystem::create_directories(w.mount("C"));
  ASSERT_TRUE(util::write_atomic(w.mount("C") / ".brimlo-disk.json", json::pretty(foreign.to_json())).ok());
  testing::CapturedLog log;
  auto pool = w.open();
  auto unknown = pool->unknown_disks();
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].second.label, "stray");
  EXPECT_EQ(log.messages(log::Level::Warn),
            std::vector<std::string>{"unknown disk without a valid marker MAC; not used (brimlo disk add takes it in)"});
  EXPECT_FALSE(pool->mount_of("ffff"));
  // Adding it rewrites its marker under the new label and takes it in.
  auto added = pool->add_disk_at(w.mount("B"), "Bee", " shelf ");
  ASSERT_TRUE(added.ok()) << added.error().full();
  EXPECT_EQ(added->id, "ffff");
  EXPECT_EQ(added->place, "shelf");
  EXPECT_EQ(pool->mount_of("ffff"), w.mount("B"));
  EXPECT_EQ(error_of(pool->add_disk_at(w.mount("C"), "Cee", "")),
            w.mount("C").string() + " already holds a Brimlo disk of another vault; the program never reuses it");
}

TEST(Pool, AddDiskRefusals) {
  PoolWorld w;
  auto pool = w.open();
  w.add(*pool, "A");
  std::filesystem::create_directories(w.mount("B"));
  EXPECT_EQ(error_of(pool->add_disk_at(w.mount("B"), "  ", "")), "the disk needs a label");
  EXPECT_EQ(error_of(pool->add_disk_at(w.mount("none"), "x", "")),
            w.mount("none").string() + " is not a directory (is the disk mounted?)");
  EXPECT_EQ(error_of(pool->add_disk_at(w.mount("B"), "A", "")), "a disk labelled A already exists in pool pool");
  EXPECT_EQ(error_of(pool->add_disk_at(w.mount("A"), "again", "")),
            w.mount("A").string() + " already is disk A of this pool; run `brimlo disk check A`");
  // A marker that does not read is a new disk; the label keeps its blanks.
  ASSERT_TRUE(util::write_atomic(w.mount("B") / ".brimlo-disk.json", "garbage").ok());
  auto b = pool->add_disk_at(w.mount("B"), " B ", "");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->label, " B ");
  EXPECT_EQ(b->id.size(), 32u);
  EXPECT_TRUE(DiskIndex::read(w.mount("B")));
}

TEST(Pool, ChoosesTheStickyDiskThenTheRoomiest) {
  PoolWorld w;
  auto pool = w.open();
  std::string a = w.add(*pool, "A").id, b = w.add(*pool, "B").id;
  std::map<std::filesystem::path, std::pair<uint64_t, uint64_t>> space{{w.mount("A"), {500, 1000}},
                                                                       {w.mount("B"), {600, 1000}}};
  env::ScopedDiskSpace fake([&](const std::filesystem::path& p) -> std::optional<env::DiskSpace> {
    auto it = space.find(p);
    if (it == space.end()) return std::nullopt;
    return env::DiskSpace{it->second.first, it->second.second};
  });
  ASSERT_TRUE(*pool->put_if_absent("packs/00/1", bytes_of("1")));
  EXPECT_EQ(pool->objects()["packs/00/1"].first, b);
  space[w.mount("A")].first = 900;  // more room, but B keeps taking objects while it fits
  ASSERT_TRUE(*pool->put_if_absent("packs/00/2", bytes_of("2")));
  EXPECT_EQ(pool->objects()["packs/00/2"].first, b);
  space[w.mount("B")].first = 0;
  ASSERT_TRUE(*pool->put_if_absent("packs/00/3", bytes_of("3")));
  EXPECT_EQ(pool->objects()["packs/00/3"].first, a);
  space[w.mount("A")].first = 0;
  EXPECT_EQ(error_of(pool->put_if_absent("packs/00/4", bytes_of("4"))),
            "no attached disk of pool pool has room for 1 bytes within its reserve");
  ASSERT_TRUE(pool->set_retired(a, true).ok());
  ASSERT_TRUE(pool->set_retired(b, true).ok());
  EXPECT_EQ(error_of(pool->put_if_absent("packs/00/4", bytes_of("4"))), "no disk of pool pool is attached");
}

TEST(Pool, ReserveFitsAndSaturates) {
  PoolWorld w;
  auto& spec = std::get<StorageSpec::Pool>(w.spec.v);
  spec.reserve_percent = 5;
  auto pool = w.open();
  std::string a = w.add(*pool, "A").id;
  uint64_t total = 1'000'000'000, free = 50'000'100;
  env::ScopedDiskSpace fake([&](const std::filesystem::path&) { return std::optional(env::DiskSpace{free, total}); });
  EXPECT_TRUE(pool->has_room(a, 100));
  EXPECT_FALSE(pool->has_room(a, 101));
  EXPECT_EQ(pool->room(a), 100u);
  total = UINT64_MAX;
  free = UINT64_MAX - 1;
  spec.reserve_percent = 200;
  auto greedy = w.open();
  EXPECT_FALSE(greedy->has_room(a, 1));
  EXPECT_EQ(greedy->room(a), 0u);
}

TEST(Pool, VerifiedWritesRetryThenStampTheDisk) {
  PoolWorld w;
  auto pool = w.open();
  std::string a = w.add(*pool, "A").id;
  // A name of 64 upper-case hex digits is the expected hash; these bytes do not have it.
  std::string name(64, 'A');
  std::string key = "packs/aa/" + name;
  auto r = pool->put_if_absent(key, bytes_of("not that"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(pool_error(r.error())->kind, PoolError::Kind::WriteNotVerified);
  EXPECT_FALSE(std::filesystem::exists(w.mount("A") / "brimlo" / key));
  EXPECT_FALSE(*pool->exists(key));
  auto rows = pool->statuses_with(std::nullopt);
  EXPECT_TRUE(rows[0].failing);
  // A good write clears the stamp; a name of 63 hex digits is not a hash.
  ASSERT_TRUE(*pool->put_if_absent("packs/aa/" + std::string(63, 'a'), bytes_of("x")));
  EXPECT_FALSE(pool->statuses_with(std::nullopt)[0].failing);
  Bytes data = bytes_of("hashed");
  std::string upper = hex::encode(crypto::blake3(data));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(*pool->put_if_absent("packs/xx/" + upper, data));
  EXPECT_EQ(error_of(pool->put_if_absent("a\\b", data)), "invalid object key \"a\\\\b\"");
}

// Pack and chunk writes save the index at most once a second, small keys at
// once, and closing or ejecting saves what is due. A crash loses only entries
// whose files are on the disk, and the disk check takes them back in.
TEST(Pool, IndexSavesAreBatchedAndACheckRecoversACrash) {
  env::ManualClock clock;
  env::ScopedClock scoped(clock);
  PoolWorld w;
  auto path = w.home() / ("pool-" + w.identity().pool_id + ".json");
  auto saved = [&](const std::string& key) { return env::read_file(path)->find(key) != std::string::npos; };
  Bytes data[5];
  std::string keys[5];
  for (int i = 0; i < 5; ++i) {
    data[i] = bytes_of("object " + std::to_string(i));
    keys[i] = pack_key(data[i]);
  }
  std::string a, crash_copy;
  {
    auto pool = w.open();
    a = w.add(*pool, "A").id;
    ASSERT_TRUE(*pool->put_if_absent(keys[0], data[0]));
    EXPECT_FALSE(saved(keys[0]));
    crash_copy = *env::read_file(path);
    ASSERT_TRUE(*pool->put_if_absent("records/marker", bytes_of("m")));
    EXPECT_TRUE(saved(keys[0]) && saved("records/marker"));
    ASSERT_TRUE(*pool->put_if_absent(keys[1], data[1]));
    EXPECT_FALSE(saved(keys[1]));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(*pool->put_if_absent(keys[2], data[2]));
    EXPECT_TRUE(saved(keys[1]) && saved(keys[2]));
    ASSERT_TRUE(*pool->put_if_absent(keys[3], data[3]));
    ASSERT_TRUE(pool->eject(a).ok());
    EXPECT_TRUE(saved(keys[3]));
    ASSERT_TRUE(*pool->put_if_absent(keys[4], data[4]));
    EXPECT_FALSE(saved(keys[4]));
  }
  EXPECT_TRUE(saved(keys[4]));

  // The process died after the first write: its index never listed the object.
  ASSERT_TRUE(util::write_atomic(path, crash_copy).ok());
  auto pool = w.open();
  EXPECT_FALSE(*pool->exists(keys[0]));
  auto checked = pool->verify_disk(a, true);
  ASSERT_TRUE(checked.ok()) << checked.error().full();
  EXPECT_EQ(checked->adopted, 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pool->get(keys[i])->value_or(Bytes{}), data[i]);
}

TEST(Pool, AFlushThatCannotWriteADiskIndexStillSavesThePoolIndex) {
  env::ManualClock clock;
  env::ScopedClock scoped(clock);
  PoolWorld w;
  auto path = w.home() / ("pool-" + w.identity().pool_id + ".json");
  Bytes data = bytes_of("object");
  auto pool = w.open();
  w.add(*pool, "A");
  ASSERT_TRUE(*pool->put_if_absent(pack_key(data), data));
  EXPECT_EQ(env::read_file(path)->find(pack_key(data)), std::string::npos);
  // A directory where the disk index goes: its rename fails.
  std::filesystem::remove(w.mount("A") / "brimlo" / "index.json");
  std::filesystem::create_directories(w.mount("A") / "brimlo" / "index.json" / "x");
  EXPECT_FALSE(pool->flush().ok());
  EXPECT_NE(env::read_file(path)->find(pack_key(data)), std::string::npos);
}

TEST(Pool, CopiesPlacesAndNamedDisks) {
  PoolWorld w(2);
  auto pool = w.open();
  std::string a = w.add(*pool, "A").id, b = w.add(*pool, "B").id, c = w.add(*pool, "C", "away").id;
  // Empty places fall back to the pool's place and count as one.
  ASSERT_TRUE(*pool->put_on_disk(a, "packs/00/k", bytes_of("k")));
  EXPECT_FALSE(*pool->put_on_disk(b, "packs/00/k", bytes_of("k")));
  EXPECT_TRUE(*pool->add_copy_on_disk(b, "packs/00/k", bytes_of("k")));
  EXPECT_FALSE(*pool->add_copy_on_disk(b, "packs/00/k", bytes_of("k")));
  EXPECT_EQ(pool->places_of("packs/00/k"), std::set<std::string>{"home"});
  EXPECT_EQ(pool->group_shortfall(), (std::pair<uint64_t, uint64_t>{1, 1}));
  EXPECT_TRUE(pool->wants_copy(c, "packs/00/k"));
  EXPECT_FALSE(pool->wants_copy(a, "packs/00/k"));
  EXPECT_TRUE(*pool->add_copy_on_disk(c, "packs/00/k", bytes_of("k")));
  EXPECT_EQ(pool->group_shortfall(), (std::pair<uint64_t, uint64_t>{0, 0}));
  EXPECT_EQ(*pool->read_on_disk(c, "packs/00/k"), bytes_of("k"));
  EXPECT_FALSE(pool->read_on_disk(c, "packs/00/none")->has_value());
  pool.reset();
  w.unplug("C");
  auto later = w.open();
  EXPECT_EQ(error_of(later->read_on_disk(c, "packs/00/k")), "disk is not attached");
  EXPECT_EQ(error_of(later->add_copy_on_disk(c, "packs/00/k2", bytes_of("2"))), "attach disk C (home)");
  ASSERT_TRUE(*later->put_if_absent("packs/00/k2", bytes_of("2")));
  EXPECT_EQ(error_of(later->add_copy_on_disk(c, "packs/00/k2", bytes_of("2"))), "disk is not attached");
}

TEST(Pool, ReadsFallBackToAnotherAttachedHolder) {
  PoolWorld w(2);
  auto pool = w.open();
  w.add(*pool, "A", "home");
  w.add(*pool, "B", "office");
  ASSERT_TRUE(*pool->put_if_absent("packs/00/k", bytes_of("0123456789")));
  std::string first = pool->objects()["packs/00/k"].first;
  std::string first_label = first == pool->disk_by_label("A")->id ? "A" : "B";
  std::filesystem::remove(w.mount(first_label) / "brimlo/packs/00/k");
  EXPECT_EQ(*pool->get("packs/00/k"), bytes_of("0123456789"));
  EXPECT_EQ(*pool->get_range("packs/00/k", 2, 3), bytes_of("234"));
  std::filesystem::remove(w.mount(first_label == "A" ? "B" : "A") / "brimlo/packs/00/k");
  EXPECT_FALSE(pool->get("packs/00/k")->has_value());
  EXPECT_FALSE(pool->get_range("packs/00/k", 0, 1)->has_value());
}

TEST(Pool, MembershipOperations) {
  PoolWorld w;
  auto pool = w.open();
  std::string a = w.add(*pool, "A").id;
  ASSERT_TRUE(*pool->put_if_absent("packs/00/k", bytes_of("k")));
  ASSERT_TRUE(pool->set_disk_place(a, "  shelf ").ok());
  EXPECT_EQ(pool->places_of("packs/00/k"), std::set<std::string>{"shelf"});
  ASSERT_TRUE(pool->flush().ok());
  EXPECT_EQ(DiskIndex::read(w.mount("A"))->place, "shelf");
  EXPECT_EQ(DiskIndex::read(w.mount("A"))->objects, (std::map<std::string, uint64_t>{{"packs/00/k", 1}}));
  ASSERT_TRUE(pool->set_disk_place(a, "  ").ok());
  EXPECT_EQ(pool->places_of("packs/00/k"), std::set<std::string>{"home"});
  EXPECT_EQ(pool->disk_by_label(a)->label, "A");
  EXPECT_FALSE(pool->disk_by_label("Z"));
  EXPECT_TRUE(pool->marker_matches(w.mount("A"), a));
  EXPECT_FALSE(pool->marker_matches(w.mount("A"), "other"));

  EXPECT_FALSE(*pool->drop_bad_copy(a, "packs/00/none"));
  EXPECT_FALSE(*pool->drop_bad_copy(a, "packs/00/k"));
  EXPECT_TRUE(pool->locate_all("packs/00/k").empty());
  EXPECT_FALSE(std::filesystem::exists(w.mount("A") / "brimlo/packs/00/k"));

  ASSERT_TRUE(*pool->put_if_absent("packs/00/j", bytes_of("j")));
  EXPECT_EQ(*pool->eject(a), w.mount("A"));
  EXPECT_EQ(*pool->sync_disk(a), w.mount("A"));
  EXPECT_EQ(DiskIndex::read(w.mount("A"))->objects.size(), 1u);
  w.unplug("A");
  auto later = w.open();
  EXPECT_EQ(error_of(later->sync_disk(a)), "disk is not attached");
  EXPECT_EQ(error_of(later->apply_pending_deletes(a)), "disk is not attached");
}

}  // namespace
}  // namespace brimlo
