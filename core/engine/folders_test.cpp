#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/hex.h"
#include "core/vault/secrets.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using testing::EngineHome;
namespace fs = std::filesystem;

vault::FolderRecord folder(std::string id, std::string name) {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::move(id));
  r.name = std::move(name);
  r.key_hex = SecretText(std::string(64, 'a'));
  return r;
}

void add(Engine& e, vault::FolderRecord r, std::optional<fs::path> mounted = std::nullopt) {
  if (mounted) e.config().folders.push_back(vault::FolderMount{.folder_id = r.folder_id.str(), .path = *mounted});
  Id id = r.folder_id;
  e.keyring().folders.insert_or_assign(id, std::move(r));
}

// Ids chosen so that prefixes meet: a and b share their first eight digits.
const std::string kA = "abcdef0100000000000000000000000a";
const std::string kB = "abcdef0199999999999999999999999b";
const std::string kC = "12345678000000000000000000000000";  // its prefix is folder d's name
const std::string kD = "f0000000000000000000000000000000";
const std::string kRemoved = "00000000000000000000000000000001";
const std::string kBackup = "00000000000000000000000000000002";
const std::string kNoKey = "00000000000000000000000000000003";
const std::string kVaulted = "00000000000000000000000000000004";
const std::string kLoose = "00000000000000000000000000000005";

void add_folders(Engine& e) {
  add(e, folder(kA, "Photos"), "/mnt/photos");
  add(e, folder(kB, "Music"), "/mnt/music");
  add(e, folder(kC, "Docs"), "/mnt/docs");
  add(e, folder(kD, "12345678"), "/mnt/d");
  auto removed = folder(kRemoved, "Old");
  removed.removed_utc = 5;
  add(e, std::move(removed), "/mnt/old");
  auto backup = folder(kBackup, "Backup");
  backup.backup = vault::BackupInfo{.source_device = "x", .source_path = "/y"};
  add(e, std::move(backup), "/mnt/backup");
  auto no_key = folder(kNoKey, "Shared");
  no_key.key_hex = SecretText();
  add(e, std::move(no_key), "/mnt/shared");
  auto vaulted = folder(kVaulted, "Vaulted");
  vaulted.key_hex = SecretText();
  vaulted.strongroom = strongroom::StrongroomInfo{};
  add(e, std::move(vaulted), "/mnt/vaulted");
  add(e, folder(kLoose, "Loose"));
  // A second entry for folder a: the first one counts.
  e.config().folders.push_back(vault::FolderMount{.folder_id = kA, .path = "/elsewhere"});
}

TEST(EngineFolders, ListsLiveRegularFoldersInIdOrderWithTheirPlaces) {
  EngineHome h;
  Engine e = h.open();
  add_folders(e);
  std::vector<std::pair<std::string, std::optional<fs::path>>> got;
  for (const auto& [record, place] : e.folders()) got.emplace_back(record.name, place);
  std::vector<std::pair<std::string, std::optional<fs::path>>> want{
      {"Shared", "/mnt/shared"}, {"Vaulted", "/mnt/vaulted"}, {"Loose", std::nullopt}, {"Docs", "/mnt/docs"},
      {"Photos", "/mnt/photos"}, {"Music", "/mnt/music"},     {"12345678", "/mnt/d"}};
  EXPECT_EQ(got, want);
}

TEST(EngineFolders, ResolvesByNameIdOrLongPrefix) {
  EngineHome h;
  Engine e = h.open();
  add_folders(e);
  struct Case {
    std::string query;
    std::string found;  // the folder's name, or the error
  };
  const Case cases[] = {
      {"Photos", "Photos"},
      {kB, "Music"},
      {"abcdef01", "Photos"},  // begins both a and b: the lower id
      {"abcdef0", "unknown folder abcdef0"},
      {"abcdef019", "Music"},
      {"photos", "unknown folder photos"},
      {"ABCDEF01", "unknown folder ABCDEF01"},
      {"12345678", "Docs"},  // folder c's prefix comes before folder d's name in id order
      {kD, "12345678"},
      {kRemoved, "unknown folder " + kRemoved},
      {"Old", "unknown folder Old"},
      {kBackup, "unknown folder " + kBackup},
      {"Loose", "folder Loose is not attached on this device"},
      {"Shared",
       "this device holds no key of folder Shared: ask for it with `brimlo folder request Shared` or with Request "
       "access on the Files page, and approve it on a device that has the folder"},
      {"Vaulted", "Strongroom Vaulted is locked: unlock it with your security key first (brimlo strongroom unlock "
                  "Vaulted)"},
  };
  for (const auto& c : cases) {
    auto r = e.resolve_folder(c.query);
    EXPECT_EQ(r.ok() ? r->first.name : r.error().message(), c.found) << c.query;
  }
  auto photos = e.resolve_folder("Photos");
  ASSERT_TRUE(photos.ok());
  EXPECT_EQ(photos->second, fs::path("/mnt/photos"));
}

TEST(EngineFolders, AFolderWithOnlyEpochKeysHasAUsableKey) {
  EngineHome h;
  Engine e = h.open();
  auto r = folder(kNoKey, "Shared");
  r.key_hex = SecretText();
  r.epoch_keys.emplace(3, SecretText(std::string(64, 'b')));
  auto keyed = e.with_key(r);
  ASSERT_TRUE(keyed.ok()) << keyed.error().full();
  EXPECT_EQ(keyed->epoch_keys.size(), 1u);
}

TEST(EngineFolders, StateFilesReadAbsentAsDefaultAndRefuseDamage) {
  EngineHome h;
  Engine e = h.open();
  Id id = Id::from_text_unchecked(kA);
  EXPECT_EQ(Engine::state_path(h.home(), id), h.home() / "state" / (kA + ".json"));

  auto absent = e.load_state<json::Value>(id);
  ASSERT_TRUE(absent.ok()) << absent.error().full();
  EXPECT_TRUE(absent->is_null());

  json::Value state = json::Value::object({{"files", json::Value::object()}, {"block_cache", true}});
  ASSERT_TRUE(e.save_state(id, state).ok());
  EXPECT_EQ(*env::read_file(Engine::state_path(h.home(), id)), json::pretty(state));
  EXPECT_EQ(*e.load_state<json::Value>(id), state);

  ASSERT_TRUE(util::write_atomic(Engine::state_path(h.home(), id), "{\"files\":").ok());
  auto damaged = e.load_state<json::Value>(id);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message(), "parse " + Engine::state_path(h.home(), id).string());
}

TEST(EngineFolders, LedgerKeyIds) {
  EngineHome h;
  Engine e = h.open();
  auto& keys = e.vault_epochs().keys;
  keys.emplace(2, crypto::SecretKey::generate());
  keys.emplace(4294967295u, crypto::SecretKey::generate());
  auto ledger = [&](uint32_t epoch) { return keys.at(epoch).derive_with_prefix(crypto::kFormat0, "ledger"); };

  struct Case {
    std::string id;
    std::optional<uint32_t> epoch;  // the epoch whose ledger key is expected
  };
  const Case cases[] = {
      {"ledger", 0},         {"ledger@0", 0},         {"ledger@2", 2},           {"ledger@+2", 2},
      {"ledger@002", 2},     {"ledger@4294967295", 4294967295u}, {"ledger@4294967296", std::nullopt},
      {"ledger@3", std::nullopt}, {"ledger@", std::nullopt},    {"ledger@+", std::nullopt},
      {"ledger@-1", std::nullopt}, {"ledger@ 2", std::nullopt}, {"Ledger", std::nullopt},
      {"epoch@0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = e.key_for_id(c.id);
    ASSERT_EQ(got.has_value(), c.epoch.has_value()) << c.id;
    if (c.epoch) {
      EXPECT_TRUE(*got == ledger(*c.epoch)) << c.id;
    }
  }

  auto vault_bytes = hex::decode(e.local_vault().vault_id.str());
  ASSERT_TRUE(vault_bytes.ok());
  auto replica = [&](const crypto::SecretKey& base) {
    return base.derive_with_prefix(crypto::kFormat3, "replica-ledger", {std::span<const uint8_t>(*vault_bytes)});
  };
  ASSERT_TRUE(e.key_for_id("replica").has_value());
  EXPECT_TRUE(*e.key_for_id("replica") == replica(keys.at(0)));
  // Without the epoch-0 vault key the device's master key stands in.
  keys.erase(0);
  EXPECT_TRUE(*e.key_for_id("replica") == replica(e.device_keys().master));
  EXPECT_FALSE(e.key_for_id("ledger").has_value());
}

TEST(EngineFolders, AMemberDeviceHasNoLedgerKeys) {
  EngineHome h;
  auto v = util::read_json<vault::LocalVault>(h.home() / "vault.json");
  ASSERT_TRUE(v.ok());
  v->member = true;
  ASSERT_TRUE(util::write_json(h.home() / "vault.json", *v).ok());
  Engine e = h.open();
  for (const char* id : {"ledger", "ledger@0", "replica"}) EXPECT_FALSE(e.key_for_id(id).has_value()) << id;
}

TEST(EngineFolders, PeerSettingsAreSavedAndKeptWhenTheSaveFails) {
  EngineHome h;
  Engine e = h.open();
  vault::P2pConfig p2p = e.p2p_config();
  p2p.port = 4242;
  p2p.user_disabled = true;
  p2p.enabled = false;
  ASSERT_TRUE(e.set_p2p_config(p2p).ok());
  EXPECT_EQ(vault::Config::load(h.home())->p2p, p2p);

  // A directory in the file's place: the save fails, the settings stay in memory.
  fs::remove(h.home() / "config.json");
  fs::create_directories(h.home() / "config.json" / "x");
  p2p.port = 5151;
  EXPECT_FALSE(e.set_p2p_config(p2p).ok());
  EXPECT_EQ(e.p2p_config().port, 5151);
}

TEST(EngineFolders, StoresSecretsReplacingEarlierOnes) {
  EngineHome h;
  Engine e = h.open();
  const auto& lv = e.local_vault();
  auto stored = [&] {
    return vault::SecretStore::load(h.home(), e.device_keys().master, lv.vault_id, lv.device_id);
  };
  ASSERT_TRUE(e.store_secret("s3:photos", "first secret value").ok());
  ASSERT_TRUE(e.store_secret("s3:music", "another secret").ok());
  ASSERT_TRUE(e.store_secret("s3:photos", "second secret value").ok());
  auto store = stored();
  ASSERT_TRUE(store.ok()) << store.error().full();
  ASSERT_EQ(store->secrets.size(), 2u);
  EXPECT_EQ(store->secrets.at("s3:photos").view(), "second secret value");

  // A store that cannot be opened is not replaced.
  ASSERT_TRUE(util::write_atomic(h.home() / "secrets.enc", "damaged").ok());
  EXPECT_FALSE(e.store_secret("s3:new", "third secret value").ok());
  EXPECT_EQ(*env::read_file(h.home() / "secrets.enc"), "damaged");
}

TEST(EngineFolders, ActivityAudienceIsTheUsersOtherDevicesInTheRoster) {
  auto member = [](std::string device, std::string user) {
    return json::Value::object({{"device", std::move(device)}, {"user", std::move(user)}, {"name", "n"},
                                {"added_utc", 1}, {"added_by", "a"}});
  };
  auto state = [](json::Value roster) {
    return json::Value::object({{"org_id", "o"}, {"name", "Org"}, {"root_pubkey_hex", ""},
                                {"manifests", json::Value::object()}, {"roster", std::move(roster)}});
  };
  auto roster = [](json::Value members) {
    return json::Value::object({{"org_id", "o"}, {"seq", 1}, {"manifest_seq", 1}, {"issuer", "a"},
                                {"issued_utc", 1}, {"members", std::move(members)}});
  };
  const std::string other = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::function<json::Value(const std::string& self)> file;  // null: no file
    std::optional<std::set<Id>> want;
  };
  const Case cases[] = {
      {"no organisation", nullptr, std::nullopt},
      {"no roster", [&](const std::string&) { return state(nullptr); }, std::nullopt},
      {"damaged state", [&](const std::string&) { return json::Value::object({{"name", "Org"}}); }, std::nullopt},
      {"not listed", [&](const std::string&) { return state(roster(json::Value::array({member(other, "ann")}))); },
       std::set<Id>{}},
      {"listed",
       [&](const std::string& self) {
         return state(roster(json::Value::array(
             {member("aa", "bob"), member(self, "ann"), member(other, "ann"), member(self, "ann")})));
       },
       std::set<Id>{Id::from_text_unchecked(other)}},
  };
  // One engine, re-reading the device directory for each case.
  EngineHome h;
  Engine e = h.open();
  const std::string self = e.local_vault().device_id.str();
  for (const auto& c : cases) {
    fs::remove(h.home() / "org-state.json");
    if (c.file) {
      ASSERT_TRUE(util::write_json(h.home() / "org-state.json", c.file(self)).ok());
    }
    ASSERT_TRUE(e.refresh_from_disk().ok());
    EXPECT_EQ(e.activity_audience(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace brimlo
