#include "core/engine/folder3/records_pull.h"

#include <gtest/gtest.h>

#include "tests/support/blockmap_world.h"
#include "tests/support/log_capture.h"
#include "tests/support/manifest_world.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::folder3 {
namespace {

using testing::id16;
using testing::test_entry;

Error network_down() { return Error("the network does not answer", ErrorKind::NetworkUnavailable); }

// Devices 1 and 2 publish manifests of one folder on storage "one"; this device is 7.
struct PullWorld {
  testing::TempDir dir;
  testing::ManifestVault vault;
  ledger3::LedgerView view;
  std::shared_ptr<testing::MemoryStorage> one = std::make_shared<testing::MemoryStorage>("one");
  testing::FaultStorage two{std::make_shared<testing::MemoryStorage>("two")};
  blockmap::SharedTable table{open_table()};
  std::vector<std::string> failed;
  std::set<record::Id16> members{id16(1), id16(2)};

  blockmap::MapTable open_table() {
    auto t = blockmap::MapTable::open(blockmap::table_path(dir.path(), vault.folder), vault.folder);
    EXPECT_TRUE(t.ok());
    return std::move(t).value();
  }

  void publish(uint8_t device, const manifest3::Files& files) {
    auto& d = vault.device(device);
    auto sealed = vault.publish(d, *one, files);
    ASSERT_TRUE(sealed.has_value());
    testing::announce_record(view, record::Kind::Manifest, d.id(), vault.folder, sealed->seq, sealed->base,
                             sealed->hash, sealed->bytes, sealed->part_count);
  }

  Result<RecordsPulled> pull(std::vector<NamedStorage> storages, manifest3::FolderManifests cached = {},
                             record::RecordsRefused* tally_out = nullptr) {
    record::RecordsRefused tally;
    cached.folder = vault.folder;
    const PullInputs in{table,
                        view,
                        vault.acceptor,
                        id16(7),
                        storages,
                        [this](std::string_view name, const Error& e) {
                          failed.emplace_back(name);
                          return e.has(ErrorKind::NetworkUnavailable);
                        },
                        [this](const record::Id16& d) { return members.contains(d); }};
    auto out = pull_records(std::move(cached), in, tally);
    if (tally_out) *tally_out = tally;
    return out;
  }
};

manifest3::Files files_of(std::initializer_list<manifest3::FileEntry> entries) {
  manifest3::Files out;
  for (const auto& e : entries) out.emplace(e.path, e);
  return out;
}

TEST(FolderRecordsPull, ReadsOtherDevicesPastAnUnreachableStorage) {
  PullWorld w;
  w.publish(1, files_of({test_entry("a.txt", id16(1), 1), test_entry("b.txt", id16(1), 2)}));
  w.publish(2, files_of({test_entry("c.txt", id16(2), 3)}));
  w.two.set_fault([](testing::StorageOp, std::string_view) { return network_down(); });

  auto pulled = w.pull({{"two", &w.two}, {"one", w.one.get()}});
  ASSERT_TRUE(pulled.ok()) << pulled.error().full();
  EXPECT_EQ(w.failed, std::vector<std::string>{"two"});
  ASSERT_EQ(pulled->manifests.views.size(), 2u);
  EXPECT_EQ(pulled->manifests.views.at(id16(1)).seq, 1u);
  EXPECT_EQ(pulled->changed.at(id16(1)), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(pulled->changed.at(id16(2)), (std::set<std::string>{"c.txt"}));

  // From the views it has, the next pull reads only what is new.
  w.publish(1, files_of({test_entry("a.txt", id16(1), 1), test_entry("b.txt", id16(1), 4)}));
  auto again = w.pull({{"one", w.one.get()}}, pulled->manifests);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->changed, (std::map<record::Id16, std::set<std::string>>{{id16(1), {"b.txt"}}}));
  EXPECT_EQ(again->manifests.views.at(id16(1)).seq, 2u);
}

TEST(FolderRecordsPull, StorageErrors) {
  struct Case {
    const char* name;
    Error error;
    const char* message;
  };
  for (const Case& c : {Case{"unreachable", network_down(), "no storage could be reached for the folder's records"},
                        Case{"refusing", Error("permission denied"), "permission denied"}}) {
    PullWorld w;
    w.publish(1, files_of({test_entry("a.txt", id16(1), 1)}));
    w.two.set_fault([&](testing::StorageOp, std::string_view) { return c.error; });
    auto pulled = w.pull({{"two", &w.two}});
    ASSERT_FALSE(pulled.ok()) << c.name;
    EXPECT_EQ(pulled.error().message(), c.message) << c.name;
  }
}

TEST(FolderRecordsPull, WithoutStoragesPrunesDevicesThatLeft) {
  PullWorld w;
  manifest3::FolderManifests cached;
  for (uint8_t d : {1, 5, 7}) {
    manifest3::WriterView v;
    v.device = id16(d);
    v.seq = 1;
    cached.insert_view(v);
  }
  auto pulled = w.pull({}, cached);
  ASSERT_TRUE(pulled.ok());
  std::vector<record::Id16> left;
  for (const auto& [device, view] : pulled->manifests.views) left.push_back(device);
  EXPECT_EQ(left, (std::vector<record::Id16>{id16(1), id16(7)}));  // 5 left the folder; 7 is this device
}

TEST(FolderRecordsPull, RefusedManifestIsLoggedAndCounted) {
  PullWorld w;
  w.publish(1, files_of({test_entry("a.txt", id16(1), 1)}));
  w.vault.trust.allow_write = false;
  testing::CapturedLog log;
  record::RecordsRefused tally;
  auto pulled = w.pull({{"one", w.one.get()}}, {}, &tally);
  ASSERT_TRUE(pulled.ok()) << pulled.error().full();
  EXPECT_TRUE(pulled->manifests.views.empty());
  EXPECT_FALSE(tally.by_kind.empty());
  const auto warnings = log.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("manifest refused: ")) << warnings[0];
}

}  // namespace
}  // namespace brimlo::engine::folder3
