// The engine's wiring of storages, health, folder state and the organisation
// into what the ledger and the record writers ask of it.
#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/health_file.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/records3_io.h"
#include "core/env/files.h"
#include "core/ledger/view.h"
#include "core/manifest.h"
#include "core/membership3/devices.h"
#include "core/org/state.h"
#include "core/record/kinds.h"
#include "core/storage.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

Error timed_out() { return Error::os(ETIMEDOUT, "get vault/meta.json"); }

StorageSpec local(const EngineHome& h, const std::string& name) {
  fs::create_directories(h.dir() / name);
  return StorageSpec{StorageSpec::LocalDir{.name = name, .path = h.dir() / name}};
}

std::vector<std::string> names(const Engine::OpenedStorages& opened) {
  std::vector<std::string> out;
  for (const auto& [spec, storage] : opened) out.push_back(spec.name());
  return out;
}

void drain(Engine& e, const std::string& name, DrainPhase phase) {
  SettingsEntry entry;
  entry.settings.drain = DrainSetting{.phase = phase};
  e.config().storage_settings[name] = entry;
}

TEST(EngineStorages, DrainedStoragesAndPoolsHoldNoRecords) {
  EngineHome h;
  Engine e = h.open();
  StorageSpec pool{StorageSpec::Pool{.name = "disks"}};
  e.config().storages = {local(h, "nas"), local(h, "old"), local(h, "going"), pool};
  drain(e, "old", DrainPhase::Drained);
  drain(e, "going", DrainPhase::Draining);
  EXPECT_EQ(e.drained_storages(), std::set<std::string>{"old"});

  auto all = e.open_storages(true);
  ASSERT_TRUE(all.ok()) << all.error().full();
  EXPECT_EQ(names(*all), (std::vector<std::string>{"nas", "old", "going", "disks"}));
  auto metadata = e.metadata_storages(true);
  ASSERT_TRUE(metadata.ok()) << metadata.error().full();
  EXPECT_EQ(names(*metadata), (std::vector<std::string>{"nas", "going"}));

  // Skipped storages: only the ones a record should have reached count as left out.
  for (const char* name : {"nas", "old", "disks"}) EXPECT_TRUE(e.health().failed(name, timed_out()));
  metadata = e.metadata_storages(true);
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(names(*metadata), std::vector<std::string>{"going"});
  EXPECT_EQ(e.down_storages_left_out(*metadata, true), std::vector<std::string>{"nas"});

  // The end of a run: every storage is tried again, and handles opened before stay usable.
  auto handle = e.open_storage("going");
  ASSERT_TRUE(handle.ok());
  e.finish_storages();
  for (const auto& row : e.storage_health()) EXPECT_FALSE(row.down_now) << row.storage;
  metadata = e.metadata_storages(true);
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(names(*metadata), (std::vector<std::string>{"nas", "going"}));
  EXPECT_TRUE((*handle)->exists("vault/meta.json").ok());
}

TEST(EngineStorages, OpeningAStorageOpensEveryKeyedFoldersTable) {
  EngineHome h;
  Engine e = h.open();
  auto add = [&](std::string id, bool keyed, int64_t removed) {
    vault::FolderRecord r;
    r.folder_id = Id::from_text_unchecked(id);
    r.name = id.substr(0, 4);
    if (keyed) r.key_hex = SecretText(std::string(64, 'a'));
    r.removed_utc = removed;
    e.keyring().folders.insert_or_assign(r.folder_id, std::move(r));
  };
  const std::string live = "0000000000000000000000000000000a";
  add(live, true, 0);
  add("0000000000000000000000000000000b", false, 0);
  add("0000000000000000000000000000000c", true, 7);
  e.config().storages = {local(h, "nas")};
  ASSERT_TRUE(e.open_storage("nas").ok());
  const auto& tables = e.ledger3().core().tables;  // read before the core is replaced
  ASSERT_EQ(tables.size(), 1u);
  const record::Id16 id = *record::parse_id16(live);
  ASSERT_TRUE(tables.contains(id));
  // Later asks share the open table, also after the directory was read again.
  const blockmap::SharedTable* open = tables.at(id).get();
  EXPECT_EQ(e.table3(id)->get(), open);
  ASSERT_TRUE(e.refresh_from_disk().ok());
  EXPECT_EQ(e.table3(id)->get(), open);
}

TEST(EngineRecords, APublishWhileOneStorageIsDownIsKeptForHealing) {
  EngineHome h;
  Engine e = h.open();
  e.config().storages = {local(h, "a"), local(h, "b"), local(h, "c")};
  ASSERT_TRUE(e.health().failed("c", timed_out()));
  auto storages = e.metadata_storages(true);
  ASSERT_TRUE(storages.ok()) << storages.error().full();
  ASSERT_EQ(storages->size(), 2u);

  auto writers = e.stream_writers();
  ASSERT_TRUE(writers.ok()) << writers.error().full();
  const record::Id16 me = *record::parse_id16(e.local_vault().device_id.str());
  EXPECT_EQ(*writers, std::vector<record::Id16>{me});
  const record::StreamRef stream{record::Kind::Manifest, record::Id16{7}, me, {}, {}};
  const std::string part = *stream.part_name(5, 0);
  const std::vector<record::NamedPart> parts{{part, {1, 2, 3}}};

  auto put = e.put_record_parts3(*storages, true, stream, 5, parts);
  ASSERT_TRUE(put.ok()) << put.error().full();
  EXPECT_TRUE(*put);
  for (const char* name : {"a", "b"}) EXPECT_TRUE(fs::exists(h.dir() / name / part)) << name;
  EXPECT_FALSE(fs::exists(h.dir() / "c" / part));
  const engine::HealthFile file = engine::load_health_file(e.health().path());
  EXPECT_EQ(file.heal.at("c"), std::set<std::string>{part});
  EXPECT_EQ(file.written.at(engine::records3_io::stream_key(stream)), 5u);
  // The number is taken now; a storage that lacks it still cannot lower the highest.
  EXPECT_FALSE(*e.put_record_parts3(*storages, true, stream, 5, parts));
  fs::remove(h.dir() / "a" / part);
  fs::remove(h.dir() / "b" / part);
  EXPECT_EQ(*e.highest_seq3(*storages, stream), 5u);

  // The record writer is this device's.
  auto ran = e.with_writer3([&](const record::RecordWriter&) -> Result<std::string> { return std::string("ran"); });
  EXPECT_EQ(*ran, "ran");
}

// The ledger's questions are answered from the engine's own state.
TEST(EngineLedgerHost, AnswersFromHealthFolderStateAndTheOrganisation) {
  EngineHome h;
  {
    Engine e = h.open();
    engine::LedgerHost& host = e.ledger3().host();
    EXPECT_FALSE(host.storage_failed("nas", Error("permission denied")));
    EXPECT_FALSE(e.health().dead("nas"));
    EXPECT_TRUE(host.storage_failed("nas", timed_out()));
    EXPECT_TRUE(e.health().dead("nas"));
    EXPECT_FALSE(host.has_organisation());
    EXPECT_TRUE(host.belongs(e.local_vault().device_id.str()));

    // Lost everywhere: no pack is booked, so it turns on whether a folder holds a file.
    const Id folder = Id::from_text_unchecked("0000000000000000000000000000000a");
    vault::FolderRecord r;
    r.folder_id = folder;
    r.name = "Docs";
    e.keyring().folders.insert_or_assign(folder, r);
    manifest::FileState file;
    file.path = "a.txt";
    file.chunks.push_back({Id::from_text_unchecked(std::string(64, 'c')), Id::from_text_unchecked(std::string(64, 'd')), 3, 0});
    struct Case {
      bool deleted;
      bool chunks;
      bool backup;
      bool lost;
    };
    for (const Case c : {Case{false, true, false, true}, Case{true, true, false, false},
                         Case{false, false, false, false}, Case{false, true, true, false}}) {
      manifest::FileState f = file;
      f.deleted = c.deleted;
      if (!c.chunks) f.chunks.clear();
      json::Value files = json::Value::object();
      files["a.txt"] = f.to_json();
      json::Value state = json::Value::object();
      state["files"] = files;
      state["local_index"] = json::Value::object();
      state["last_seen"] = json::Value::object();
      state["published_seq"] = 0;
      state["published_hash"] = "";
      state["pinned"] = json::Value::array();  // what others keep there is passed over
      ASSERT_TRUE(e.save_state(folder, state).ok());
      vault::FolderRecord changed = r;
      if (c.backup) changed.backup = vault::BackupInfo{.source_device = "x", .source_path = "/y"};
      e.keyring().folders.insert_or_assign(folder, changed);
      auto lost = e.ledger3().ledger_lost_everywhere(true);
      ASSERT_TRUE(lost.ok()) << lost.error().full();
      EXPECT_EQ(*lost, c.lost) << c.deleted << c.chunks << c.backup;
    }
  }

  // Inside an organisation, a device of the vault that the roster does not list is not trusted.
  const std::string other = "0000000000000000000000000000000b";
  auto untrusted = [&](Engine& e) {
    const record::Id16 id = *record::parse_id16(other);
    vault::DeviceRecord rec;
    rec.device_id = Id::from_text_unchecked(other);
    e.device_cache().devices[rec.device_id] = rec;
    e.ledger3().core().members.devices.devices[id] = {membership3::DeviceRecord{}, 0};
    return e.ledger3().org_untrusted3(id);
  };
  {
    Engine e = h.open();
    EXPECT_FALSE(untrusted(e));
    json::Value member = json::Value::object();
    member["device"] = e.local_vault().device_id.str();
    member["user"] = "ann";
    json::Value roster = json::Value::object();
    roster["members"] = json::Value::array({member});
    json::Value org = json::Value::object();
    for (const char* key : {"org_id", "name", "root_pubkey_hex"}) org[key] = "x";
    org["manifests"] = json::Value::array();
    org["roster"] = roster;
    ASSERT_TRUE(util::write_atomic(h.home() / org::kStateFile, json::compact(org)).ok());
  }
  Engine e = h.open();
  EXPECT_TRUE(e.ledger3().host().has_organisation());
  EXPECT_TRUE(untrusted(e));
  EXPECT_FALSE(e.ledger3().org_untrusted3(*record::parse_id16(e.local_vault().device_id.str())));
}

TEST(EngineLegacyView, ShowsUncommittedEventsAndSealsItsCache) {
  EngineHome h;
  Engine e = h.open();
  e.ledger3().legacy().push_back(ledger::DeviceEnrolled{"Mine"});
  auto view = e.view();
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_EQ(view->devices.at(e.local_vault().device_id), "Mine");
  EXPECT_TRUE(fs::exists(h.home() / "ledger" / "view.enc"));
  e.ledger3().legacy().clear();
  EXPECT_FALSE(e.view()->devices.contains(e.local_vault().device_id));
}

}  // namespace
}  // namespace brimlo
