#include "core/engine/engine.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/engine/home_lock.h"
#include "core/hex.h"
#include "core/ledger/shared.h"
#include "core/signing.h"
#include "core/storage.h"
#include "core/util.h"
#include "tests/support/engine_home.h"
#include "tests/support/log_capture.h"
#include "tests/support/other_lock.h"

namespace brimlo {
namespace {

using testing::EngineHome;

std::string read_text(const std::filesystem::path& p) { return *env::read_file(p); }

void put(const std::filesystem::path& p, std::string_view text) {
  Status st = util::write_atomic(p, text);
  EXPECT_TRUE(st.ok()) << st.error().full();
}

// ---- Opening ----

TEST(EngineOpen, OpensWhatInitWrote) {
  EngineHome h;
  Engine e = h.open();
  EXPECT_EQ(e.local_vault().device_name, EngineHome::kDeviceName);
  EXPECT_FALSE(e.local_vault().member);
  EXPECT_EQ(e.device_keys().master.to_hex(), EngineHome::master_hex());
  EXPECT_EQ(e.vault_epochs().keys.size(), 1u);
  EXPECT_TRUE(e.vault_epochs().kem.has_value());
  EXPECT_TRUE(e.device_cache().devices.contains(e.local_vault().device_id));
  EXPECT_FALSE(e.removal().has_value());
  EXPECT_EQ(e.generation(), 0u);
  EXPECT_FALSE(e.recovery_key().has_value()) << "the recovery key lives only in the engine `init` made";
}

TEST(EngineOpen, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string error;  // the outermost message
  };
  const Case cases[] = {
      {"no vault.json", [](const auto& h) { std::filesystem::remove(h / "vault.json"); }, "no vault in {}"},
      {"format 2",
       [](const auto& h) {
         auto v = util::read_json<vault::LocalVault>(h / "vault.json");
         v->format_version = 2;
         (void)util::write_json(h / "vault.json", *v);
       },
       "this vault uses storage format 2, which this version of Brimlo (3) does not read (0.0.1-alpha.15 wrote "
       "format 2). Recreate the vault: run `brimlo reset --yes` on this device, then `brimlo init`, and sync your "
       "files into the new vault"},
      {"format 4",
       [](const auto& h) {
         auto v = util::read_json<vault::LocalVault>(h / "vault.json");
         v->format_version = 4;
         (void)util::write_json(h / "vault.json", *v);
       },
       "this vault uses storage format 4, which is newer than this version of Brimlo reads (3). Update Brimlo on "
       "this device"},
  };
  for (const Case& c : cases) {
    EngineHome h;
    c.damage(h.home());
    auto e = Engine::open(h.home(), EngineHome::kPassphrase);
    ASSERT_FALSE(e.ok()) << c.name;
    std::string want = c.error;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, h.home().string());
    EXPECT_EQ(e.error().message(), want) << c.name;
  }
}

TEST(EngineOpen, WrongPassphraseFailsBeforeAnySealedFileIsRead) {
  EngineHome h;
  put(h.home() / "keyring.enc", "damaged");
  put(h.home() / "vault-keys.enc", "damaged");
  auto e = Engine::open(h.home(), "not the passphrase at all");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "unlock failed: wrong passphrase or damaged key file");
}

TEST(EngineOpen, LocalFilesAbsentOrDamaged) {
  struct Case {
    const char* file;
    const char* text;  // nullptr: removed
    bool opens;
  };
  const Case cases[] = {
      {"clock.json", nullptr, true},     {"clock.json", "{", false},   {"removed.json", "{", true},
      {"devices.json", nullptr, true},   {"devices.json", "[", false}, {"epoch-fork.json", "x", true},
  };
  for (const Case& c : cases) {
    EngineHome h;
    if (c.text) {
      put(h.home() / c.file, c.text);
    } else {
      std::filesystem::remove(h.home() / c.file);
    }
    auto e = Engine::open(h.home(), EngineHome::kPassphrase);
    ASSERT_EQ(e.ok(), c.opens) << c.file << (e.ok() ? "" : ": " + e.error().full());
    if (!e.ok()) continue;
    EXPECT_FALSE(e->removal().has_value());
    if (std::string_view(c.file) == "clock.json") {
      EXPECT_EQ(e->clock().next + e->clock().limit, 0u);
    }
    if (std::string_view(c.file) == "devices.json") {
      EXPECT_TRUE(e->device_cache().devices.empty());
    }
  }
}

// ---- Exclusive steps ----

TEST(EngineExclusive, EachStepRaisesTheGenerationOnce) {
  EngineHome h;
  Engine e = h.open();
  auto ok = e.exclusive([](Engine& inner) -> Result<int> {
    EXPECT_TRUE(inner.in_exclusive());
    return inner.exclusive([](Engine&) -> Result<int> { return 7; });
  });
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(e.generation(), 1u);
  EXPECT_FALSE(e.in_exclusive());

  Status failed = e.exclusive([](Engine&) -> Status { return Error("step failed"); });
  EXPECT_EQ(failed.error().message(), "step failed");
  EXPECT_EQ(engine::home_lock::read_generation(h.home()), 2u) << "a failed step raises it too";

  Status gone = e.exclusive([&](Engine&) -> Status {
    std::filesystem::remove_all(h.home() / "state");
    return {};
  });
  EXPECT_TRUE(gone.ok());
  EXPECT_FALSE(std::filesystem::exists(h.home() / engine::kHomeGenFile));
  EXPECT_EQ(e.generation(), 2u);
}

TEST(EngineExclusive, AnotherEnginesStepMakesThisOneReread) {
  EngineHome h;
  Engine a = h.open();
  Engine b = h.open();
  put(h.home() / engine::kHomeGenFile, "4");
  ASSERT_TRUE(a.exclusive([](Engine&) -> Status { return {}; }).ok());  // reads 4 against 0, re-reads, writes 5
  ASSERT_TRUE(a.exclusive([&](Engine& e) -> Status {
                 e.device_cache().devices.begin()->second.name = "Renamed";
                 return e.save_devices();
               }).ok());
  EXPECT_EQ(a.generation(), 6u);

  testing::CapturedLog log(log::Level::Debug);
  std::string seen;
  ASSERT_TRUE(b.exclusive([&](Engine& e) -> Status {
                 seen = e.device_cache().devices.begin()->second.name;
                 return {};
               }).ok());
  EXPECT_EQ(seen, "Renamed");
  EXPECT_EQ(b.generation(), 7u);
  bool logged = false;
  for (const auto& line : log.lines())
    if (line.message == "the device directory was written by another engine; reading it again") {
      logged = true;
      EXPECT_EQ(line.fields, (std::vector<std::pair<std::string, std::string>>{{"generation", "6"}}));
    }
  EXPECT_TRUE(logged);
}

TEST(EngineExclusive, AFailedRereadSkipsTheStep) {
  EngineHome h;
  Engine e = h.open();
  put(h.home() / "devices.json", "{}");
  put(h.home() / engine::kHomeGenFile, "3");
  bool ran = false;
  Status st = e.exclusive([&](Engine&) -> Status {
    ran = true;
    return {};
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full(), "reading the device directory again: parse " + (h.home() / "devices.json").string() +
                                   ": missing field `devices`");
  EXPECT_FALSE(ran);
  EXPECT_EQ(engine::home_lock::read_generation(h.home()), 3u);
}

// Two processes take turns; each re-reads what the other wrote.
TEST(EngineExclusive, GenerationPingPongBetweenProcesses) {
  EngineHome h;
  Engine a = h.open();
  int go[2], back[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(back), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto b = Engine::open(h.home(), EngineHome::kPassphrase);
    char c = 0;
    if (!b.ok() || ::write(back[1], "o", 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
    Status st = b->exclusive([](Engine& e) -> Status {
      if (e.config().log_level != "debug") return Error("the other process's change was not read");
      e.config().log_level = "trace";
      return e.config().save(e.home());
    });
    ::_exit(st.ok() && b->generation() == 2 ? 0 : 1);
  }
  char opened = 0;
  ASSERT_EQ(::read(back[0], &opened, 1), 1) << "the other process opened its engine first";
  ASSERT_TRUE(a.exclusive([](Engine& e) -> Status {
                 e.config().log_level = "debug";
                 return e.config().save(e.home());
               }).ok());
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::optional<std::string> level;
  ASSERT_TRUE(a.exclusive([&](Engine& e) -> Status {
                 level = e.config().log_level;
                 return {};
               }).ok());
  EXPECT_EQ(level, "trace");
  EXPECT_EQ(a.generation(), 3u);
}

TEST(EngineExclusive, WritesOutsideAStepStillRaiseTheGeneration) {
  EngineHome h;
  Engine a = h.open();
  Engine b = h.open();
  a.device_cache().devices.begin()->second.name = "Renamed";
  ASSERT_TRUE(a.save_devices().ok());
  EXPECT_EQ(a.generation(), 1u);
  std::string seen;
  ASSERT_TRUE(b.exclusive([&](Engine& e) -> Status {
                 seen = e.device_cache().devices.begin()->second.name;
                 return {};
               }).ok());
  EXPECT_EQ(seen, "Renamed") << "the other engine read the change before its step";
}

TEST(EngineExclusive, TrySkipsWhileAnotherProcessHoldsTheLock) {
  EngineHome h;
  Engine e = h.open();
  ASSERT_TRUE(engine::HomeLock::open(h.home()).ok());
  testing::OtherProcessLock other(h.home() / engine::kHomeLockFile);
  testing::CapturedLog log(log::Level::Trace);
  bool ran = false;
  Status st = e.try_exclusive([&](Engine&) -> Status {
    ran = true;
    return {};
  });
  other.release();
  EXPECT_TRUE(st.ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(engine::home_lock::read_generation(h.home()), 0u);

  ASSERT_TRUE(e.try_exclusive([&](Engine&) -> Status {
                 ran = true;
                 return {};
               }).ok());
  EXPECT_TRUE(ran);
  EXPECT_EQ(e.generation(), 1u);
}

// ---- Reloading local state ----

TEST(EngineReload, AnswersWhetherWhatTheDeviceShowsChanged) {
  EngineHome h;
  Engine e = h.open();
  EXPECT_FALSE(*e.reload_local());
  EXPECT_FALSE(*e.reload_local());
  std::string text = read_text(h.home() / "config.json");
  put(h.home() / "config.json", "\n\n" + text + "\n");
  EXPECT_FALSE(*e.reload_local()) << "white space alone changes nothing";

  vault::Config changed = e.config();
  changed.log_level = "debug";
  ASSERT_TRUE(changed.save(h.home()).ok());
  EXPECT_TRUE(*e.reload_local());
  EXPECT_EQ(e.config().log_level, "debug");

  vault::Keyring keyring = e.keyring();
  vault::FolderRecord folder;
  folder.folder_id = Id::from_text_unchecked(std::string(32, 'c'));
  folder.name = "Photos";
  keyring.folders.emplace(folder.folder_id, folder);
  const auto& v = e.local_vault();
  ASSERT_TRUE(keyring.save(h.home(), e.device_keys().master, v.vault_id, v.device_id).ok());
  EXPECT_TRUE(*e.reload_local()) << "a new folder in the keyring";
}

// ---- Creating and resetting ----

TEST(EngineInit, WritesANewDeviceDirectory) {
  EngineHome h;
  const auto& home = h.home();
  auto vault = util::read_json<json::Value>(home / "vault.json");
  ASSERT_TRUE(vault.ok());
  std::vector<std::string> keys;
  for (const auto& [k, v] : vault->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"format_version", "vault_id", "device_id", "device_name", "created_utc",
                                            "member"}));
  EXPECT_EQ((*vault)["format_version"], 3);
  for (const char* f : {"keys.enc", "vault.json", "config.json", "vault-keys.enc", "keyring.enc", "devices.json"})
    EXPECT_EQ(testing::file_mode(home / f), 0600u) << f;
  EXPECT_EQ(testing::file_mode(home / "state"), 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(home / "state" / "f2-ledger"));

  Engine e = h.open();
  auto own = e.device_cache().devices.at(e.local_vault().device_id);
  EXPECT_EQ(own.name, EngineHome::kDeviceName);
  EXPECT_EQ(ledger::device_id_for(*own.pubkey()), e.local_vault().device_id.str());
  EXPECT_EQ(EngineHome::master_hex().size(), 64u);
  EXPECT_EQ(EngineHome::recovery_hex().size(), 64u);
  EXPECT_NE(EngineHome::master_hex(), EngineHome::recovery_hex());
}

TEST(EngineInit, KeysNeverReachTheLog) {
  testing::TempDir d;
  testing::CapturedLog log(log::Level::Trace);
  auto created = Engine::init(d.path() / "home", "Phone", EngineHome::kPassphrase);
  ASSERT_TRUE(created.ok()) << created.error().full();
  std::vector<std::string> messages;
  for (const auto& line : log.lines()) {
    std::string all = line.message;
    for (const auto& [k, v] : line.fields) all += " " + k + "=" + v;
    EXPECT_EQ(all.find(std::string(created->master_hex.view())), std::string::npos) << all;
    EXPECT_EQ(all.find(std::string(created->recovery_hex.view())), std::string::npos) << all;
    messages.push_back(line.message);
  }
  EXPECT_NE(std::find(messages.begin(), messages.end(), "init start"), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "init done"), messages.end());
  ASSERT_TRUE(created->engine.recovery_key().has_value());
  EXPECT_EQ(created->engine.recovery_key()->to_hex(), created->recovery_hex.view());
}

TEST(EngineInit, RefusesBeforeWriting) {
  struct Case {
    std::string name;
    std::string passphrase;
    std::function<void(const std::filesystem::path&)> before;
    std::string error;
  };
  const std::string pass(EngineHome::kPassphrase);
  const Case cases[] = {
      {"Phone", "short", {}, "the passphrase must be at least 12 characters long"},
      {"Ph\u202eone", pass, {}, "a name cannot hold control, invisible or direction-changing characters (found U+202E)"},
      {"Phone", pass, [](const auto& h) { std::filesystem::create_directories(h / "vault.json"); },
       "this device already holds a vault ({}). To start over here, run `brimlo reset --yes` first: it removes this "
       "device's keys and settings; files in folders stay, and the vault's other devices and storages are not touched"},
      {"Phone", pass,
       [](const auto& h) {
         vault::LocalVault v;
         v.vault_id = Id::from_text_unchecked("0123456789abcdef0123456789abcdef");
         v.device_id = v.vault_id;
         v.device_name = "Old laptop";
         (void)util::write_json(h / "vault.json", v);
       },
       "this device already holds vault 01234567 as device \"Old laptop\" ({}). To start over here, run `brimlo "
       "reset --yes` first: it removes this device's keys and settings; files in folders stay, and the vault's "
       "other devices and storages are not touched"},
  };
  for (const Case& c : cases) {
    testing::TempDir d;
    auto home = d.path() / "home";
    std::filesystem::create_directories(home);
    if (c.before) c.before(home);
    auto before = testing::names_in(home);
    auto created = Engine::init(home, c.name, c.passphrase);
    ASSERT_FALSE(created.ok()) << c.error;
    std::string want = c.error;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, home.string());
    EXPECT_EQ(created.error().message(), want);
    EXPECT_EQ(testing::names_in(home), before);
  }
}

TEST(EngineInit, MemberDirectoryHoldsNoVaultKeysOrDevices) {
  testing::TempDir d;
  vault::LocalVault v;
  v.vault_id = Id::random();
  v.device_id = Id::random();
  v.device_name = "Guest";
  v.member = true;
  auto e = Engine::write_new(d.path(), v, vault::Keys{crypto::SecretKey::generate(), crypto::SigningKey::generate()},
                             EngineHome::kPassphrase,
                             engine::membership::VaultEpochs::genesis(crypto::SecretKey::generate()));
  ASSERT_TRUE(e.ok()) << e.error().full();
  EXPECT_FALSE(std::filesystem::exists(d.path() / "vault-keys.enc"));
  EXPECT_FALSE(std::filesystem::exists(d.path() / "devices.json"));
  EXPECT_TRUE(std::filesystem::exists(d.path() / "keyring.enc"));
}

TEST(EngineReset, RemovesTheVaultFilesAndKeepsTheRest) {
  EngineHome h;
  const auto& home = h.home();
  testing::TempDir other;
  EXPECT_TRUE(engine::reset_device(other.path())->empty());

  std::filesystem::create_directories(home / "logs");
  std::filesystem::create_directories(home / "trash" / "x");
  put(home / "wiped.json", "{}");
  put(home / "notes.txt", "mine");
  auto removed = engine::reset_device(home);
  ASSERT_TRUE(removed.ok()) << removed.error().full();
  EXPECT_EQ(*removed, (std::vector<std::string>{"vault.json", "keys.enc", "keyring.enc", "config.json",
                                                "devices.json", "clock.json", "vault-keys.enc", "wiped.json",
                                                "state/", "ledger/", "trash/"}));
  EXPECT_EQ(testing::names_in(home), (std::vector<std::string>{"logs", "notes.txt"}));
  EXPECT_TRUE(engine::ensure_no_vault(home).ok());
}

// ---- Storages ----

TEST(EngineStorages, MetadataStoragesOpenConfiguredDirectories) {
  EngineHome h;
  Engine e = h.open();
  StorageSpec::LocalDir warm{.name = "nas", .path = h.dir() / "nas"};
  StorageSpec::LocalDir cold{.name = "archive", .path = h.dir() / "archive", .cold = true};
  std::filesystem::create_directories(warm.path);
  std::filesystem::create_directories(cold.path);
  e.config().storages = {StorageSpec{warm}, StorageSpec{cold}};

  auto warm_only = e.metadata_storages(false);
  ASSERT_TRUE(warm_only.ok()) << warm_only.error().full();
  ASSERT_EQ(warm_only->size(), 1u);
  EXPECT_EQ(warm_only->front().second->name(), "nas");
  auto all = e.metadata_storages(true);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);

  const std::string bytes = "record";
  ASSERT_TRUE(*(*all)[0].second->put_if_absent("vault/meta.json", crypto::as_bytes(bytes)));
  // A second handle of an unchanged spec is the same storage.
  auto again = e.open_storage("nas");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*(*again)->exists("vault/meta.json"));
  EXPECT_EQ(e.open_storage("NAS").error().message(), "unknown storage NAS");
}

// The health layer is outermost: once a storage is down, its operations stop
// before they reach the request log, and it is left out of the opened storages.
TEST(EngineStorages, DownStoragesAreSkippedAboveTheRequestLog) {
  EngineHome h;
  Engine e = h.open();
  StorageSpec::LocalDir nas{.name = "nas", .path = h.dir() / "nas"};
  StorageSpec::LocalDir usb{.name = "usb", .path = h.dir() / "usb"};
  std::filesystem::create_directories(nas.path);
  std::filesystem::create_directories(usb.path);
  e.config().storages = {StorageSpec{nas}, StorageSpec{usb}};
  auto handle = e.open_storage("nas");
  ASSERT_TRUE(handle.ok()) << handle.error().full();

  testing::CapturedLog log;
  EXPECT_TRUE((*handle)->get("vault/meta.json").ok());
  auto requests = [&] {
    size_t n = 0;
    for (const auto& line : log.lines())
      for (const auto& [k, v] : line.fields) n += k == "backend" && v == "local";
    return n;
  };
  EXPECT_EQ(requests(), 1u);

  ASSERT_TRUE(e.health().failed("nas", Error::os(ETIMEDOUT, "get vault/meta.json")));
  auto skipped = (*handle)->get("vault/meta.json");
  ASSERT_FALSE(skipped.ok());
  EXPECT_EQ(skipped.error().message(),
            "storage nas is unreachable (get vault/meta.json: Connection timed out); skipped until it answers again");
  EXPECT_EQ(requests(), 1u);
  auto opened = e.metadata_storages(false);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_EQ(opened->front().first.name(), "usb");

  auto rows = e.storage_health();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].storage, "nas");
  EXPECT_TRUE(rows[0].down_now);
  e.retry_storages_now();
  EXPECT_TRUE(e.storage_health().empty());
  EXPECT_TRUE((*handle)->get("vault/meta.json").ok());
}

// ---- The active gate ----

TEST(EngineActive, RemovedDeviceIsRefused) {
  EngineHome h;
  ASSERT_TRUE(util::write_json(h.home() / "removed.json",
                              engine::membership::Removal{"ab", "Laptop", 86400 * 365, true, 86400 * 365})
                  .ok());
  Engine e = h.open();
  Status st = e.ensure_active();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "this device was removed from the vault by Laptop on 1971-01-01; its keys, sync state and folder contents "
            "were wiped");
}

}  // namespace
}  // namespace brimlo
