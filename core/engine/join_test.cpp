#include <future>

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/join.h"
#include "core/engine/members3.h"
#include "core/hex.h"
#include "core/storage_local.h"
#include "core/vault/records.h"
#include "core/vault/secrets.h"
#include "tests/support/engine_home.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_builder.h"

namespace brimlo {
namespace {

using engine::join::Bundle;
using engine::join::BundleEpoch;
using engine::join::BundleStorage;
using engine::join::ReachOptions;
using testing::EngineHome;
using testing::VaultBuilder;

constexpr std::string_view kPass = EngineHome::kPassphrase;

StorageSpec local(std::string name, std::filesystem::path path) {
  return StorageSpec{StorageSpec::LocalDir{std::move(name), std::move(path), false, false, "", std::nullopt}};
}

StorageSpec s3(std::string name) {
  StorageSpec::S3 s;
  s.name = std::move(name);
  s.endpoint = "https://s3.invalid";
  s.bucket = "b";
  s.access_key_id = "AK";
  return StorageSpec{s};
}

// A vault of two devices on a local storage "shelf", at epoch 0.
struct World {
  testing::TempDir dir;
  VaultBuilder v{2, 0};
  std::filesystem::path shelf = dir.path() / "shelf";
  std::filesystem::path home = dir.path() / "new";
  Id vault_id = Id::from_hex(hex::encode(VaultBuilder::kVault)).value();

  World() {
    auto storage = LocalDirStorage::make("shelf", shelf).value();
    const vault::VaultMeta meta{vault::kFormatVersion, vault_id, 1'700'000'000};
    const std::string bytes = meta.to_bytes();
    const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
    EXPECT_TRUE(storage->put_if_absent("vault/meta.json", raw).value());
    v.put_device_records({storage.get()});
  }
  Bundle bundle(std::vector<BundleStorage> storages, bool epochs = true) const {
    Bundle b;
    b.vault_id = vault_id.str();
    b.vault_key = SecretText(VaultBuilder::vault_key(0).to_hex());
    b.from = "Old laptop";
    b.storages = std::move(storages);
    if (epochs) b.vault_epochs = std::vector<BundleEpoch>{{0, SecretText(VaultBuilder::vault_key(0).to_hex())}};
    return b;
  }
  bool written() const { return std::filesystem::exists(home / "vault.json"); }
};

ReachOptions failing_s3() {
  ReachOptions o;
  o.probe = [](const StorageSpec& spec, const std::optional<SecretText>& secret) -> Status {
    if (std::holds_alternative<StorageSpec::S3>(spec.v)) return Error("connection refused");
    return engine::join::probe_storage(spec, secret);
  };
  return o;
}

TEST(EngineJoin, ADeviceJoinsWithTheVaultKeyThroughAStorage) {
  World x;
  auto e = Engine::join_with_secret(x.home, "New phone", kPass, VaultBuilder::vault_key(0).to_hex(),
                                    local("shelf", x.shelf), std::nullopt);
  ASSERT_TRUE(e.ok()) << e.error().full();
  EXPECT_EQ(e->local_vault().vault_id, x.vault_id);
  EXPECT_EQ(e->local_vault().created_utc, 1'700'000'000);
  EXPECT_FALSE(e->local_vault().member);
  ASSERT_EQ(e->config().storages.size(), 1u);
  EXPECT_EQ(e->config().storages[0].name(), "shelf");
  EXPECT_EQ(e->vault_epochs().keys.size(), 1u);

  // The other devices find it among the vault's devices.
  auto storage = LocalDirStorage::make("shelf", x.shelf).value();
  membership3::RecordsRefused tally;
  Storage* const on[] = {storage.get()};
  auto registry = membership3::DeviceRegistry::read(on, VaultBuilder::kVault, x.v.ring(0), tally);
  ASSERT_TRUE(registry.ok()) << registry.error().full();
  EXPECT_TRUE(registry->devices.contains(engine::bin(e->local_vault().device_id.str()).value()));

  // A second join into the same directory stops before anything.
  auto again = Engine::join_with_secret(x.home, "New phone", kPass, VaultBuilder::vault_key(0).to_hex(),
                                        local("shelf", x.shelf), std::nullopt);
  EXPECT_FALSE(again.ok());
}

TEST(EngineJoin, RefusedJoinsWriteNothing) {
  World x;
  const std::string wrong = crypto::SecretKey::generate().to_hex();
  auto e = Engine::join_with_secret(x.home, "New phone", kPass, wrong, local("shelf", x.shelf), std::nullopt);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().full(), "this vault key does not open the records on storage shelf: check the vault words");
  auto empty = Engine::join_with_secret(x.home, "New phone", kPass, wrong, local("bare", x.dir.path()), std::nullopt);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().full(), "storage bare holds no vault (no vault/meta.json)");

  const std::string none =
      "none of the vault's storages can be reached from this device: {}. Add a storage both devices can reach (an S3 "
      "bucket or an rclone remote) on Old laptop and pair again";
  const std::filesystem::path gone = x.dir.path() / "gone";
  const struct {
    Bundle bundle;
    std::string message;
  } cases[] = {
      {x.bundle({}), fmt::format(fmt::runtime(none), "it has none")},
      {x.bundle({{local("usb", gone), {}}, {s3("cloud"), {}}}, false),
       fmt::format(fmt::runtime(none), "usb: not reachable here (no directory " + gone.string() +
                                           " on this device); cloud: not reachable here (connection refused)")},
      {[&] {
         Bundle b = x.bundle({{s3("cloud"), {}}});
         b.vault_epochs->front().epoch = 1;
         return b;
       }(),
       "the pairing did not carry the vault key of epoch 0"},
  };
  for (const auto& c : cases) {
    auto joined = Engine::join_paired_with(x.home, "New phone", kPass, c.bundle, std::nullopt, std::nullopt, failing_s3());
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error().full(), c.message);
    EXPECT_FALSE(x.written());
  }
}

TEST(EngineJoin, AJoinThatReachesNoStorageIsPendingWithItsCloudStorages) {
  World x;
  const std::filesystem::path gone = x.dir.path() / "gone";
  auto joined = Engine::join_paired_with(x.home, "New phone", kPass,
                                         x.bundle({{local("usb", gone), {}}, {s3("cloud"), SecretText("s3cret")}}),
                                         std::nullopt, std::nullopt, failing_s3());
  ASSERT_TRUE(joined.ok()) << joined.error().full();
  ASSERT_EQ(joined->notes.size(), 3u);
  EXPECT_EQ(joined->notes[0], "usb: not reachable here (no directory " + gone.string() + " on this device)");
  EXPECT_EQ(joined->notes[1], "cloud: not reachable here (connection refused)");
  EXPECT_TRUE(joined->notes[2].starts_with("joined without reaching a storage"));

  const Engine& e = joined->engine;
  EXPECT_EQ(e.local_vault().vault_id, x.vault_id);
  ASSERT_EQ(e.config().storages.size(), 1u);
  EXPECT_EQ(e.config().storages[0].name(), "cloud");
  auto pending = util::read_json<engine::join::PendingJoin>(Engine::pending_join_path(x.home));
  ASSERT_TRUE(pending.ok()) << pending.error().full();
  EXPECT_EQ(pending->storages, std::vector<std::string>{"cloud"});
  auto secrets = vault::SecretStore::load(x.home, e.device_keys().master, e.local_vault().vault_id,
                                          e.local_vault().device_id);
  ASSERT_TRUE(secrets.ok());
  EXPECT_EQ(secrets->secrets.at("cloud").view(), "s3cret");
}

TEST(EngineJoin, AStorageThatAnswersAfterTheDeadlineCountsAsUnreachable) {
  auto release = std::make_shared<std::promise<void>>();
  ReachOptions o;
  o.deadline = std::chrono::milliseconds(0);
  o.probe = [gate = release->get_future().share()](const StorageSpec&, const std::optional<SecretText>&) -> Status {
    gate.wait();
    return {};
  };
  auto answers = engine::join::reach_all({{s3("slow"), {}}}, o);
  release->set_value();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].ok());
  EXPECT_EQ(answers[0].error().full(), "slow: the network does not answer (no answer within 0 s)");
  EXPECT_TRUE(answers[0].error().has(ErrorKind::NetworkUnavailable));
}

}  // namespace
}  // namespace brimlo
