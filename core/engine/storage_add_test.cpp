#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/util.h"
#include "core/vault/secrets.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using testing::EngineHome;
namespace fs = std::filesystem;

StorageSpec local(std::string name, fs::path path, bool cold = false, bool carrier = false) {
  return StorageSpec{StorageSpec::LocalDir{.name = std::move(name), .path = std::move(path), .cold = cold, .carrier = carrier}};
}

StorageSpec pool(std::string name, uint32_t reserve) {
  StorageSpec::Pool p;
  p.name = std::move(name);
  p.reserve_percent = reserve;
  return StorageSpec{p};
}

TEST(StorageAdd, LocalDirectoryIsStampedAndSavedAndAnotherEngineSeesIt) {
  EngineHome h;
  Engine a = h.open();
  Engine b = h.open();
  fs::path dir = h.dir() / "store";
  ASSERT_TRUE(a.add_storage_with_secret(local("main", dir), std::nullopt).ok());
  auto meta = util::read_json<json::Value>(dir / "vault" / "meta.json");
  ASSERT_TRUE(meta.ok()) << meta.error().full();
  EXPECT_EQ((*meta)["format_version"], 3);
  EXPECT_EQ((*meta)["vault_id"], a.local_vault().vault_id.str());
  EXPECT_EQ((*meta)["created_utc"], a.local_vault().created_utc);
  auto config = util::read_json<json::Value>(h.home() / "config.json");
  ASSERT_TRUE(config.ok());
  ASSERT_EQ((*config)["storages"].size(), 1u);
  EXPECT_EQ((*config)["storages"][0]["kind"], "local-dir");
  EXPECT_EQ((*config)["storages"][0]["name"], "main");

  ASSERT_TRUE(b.exclusive([](Engine&) -> Status { return {}; }).ok());
  EXPECT_EQ(b.config().storages.size(), 1u) << "the other engine read the new list";

  // The joining road adds the same place again without the probe.
  ASSERT_TRUE(a.add_storage_checked(local("again", dir), std::nullopt, false).ok());
}

TEST(StorageAdd, Refusals) {
  EngineHome h;
  Engine e = h.open();
  fs::path dir = h.dir() / "store";
  ASSERT_TRUE(e.add_storage_with_secret(local("main", dir), std::nullopt).ok());
  fs::path foreign = h.dir() / "foreign";
  fs::create_directories(foreign / "vault");
  std::ofstream(foreign / "vault" / "meta.json")
      << R"({"format_version": 3, "vault_id": "00000000000000000000000000000009", "created_utc": 1})";
  fs::path old = h.dir() / "old";
  fs::create_directories(old / "vault");
  std::ofstream(old / "vault" / "meta.json")
      << R"({"format_version": 2, "vault_id": "00000000000000000000000000000009", "created_utc": 1})";
  struct Case {
    StorageSpec spec;
    std::string message;
  } cases[] = {
      {local("main", h.dir() / "x", true, true), "a storage named main already exists"},
      {local("both", h.dir() / "x", true, true), "a storage is either a transferrer or cold storage, not both"},
      {pool("disks", 91), "reserve percent must be at most 90"},
      {local("twice", dir),
       "this is the same storage as 'main', already configured here: use that storage instead of adding it twice"},
      {local("foreign", foreign), "storage foreign belongs to another vault"},
      {local("old", old), "storage old holds a vault of format 2; use another bucket or directory, or delete it first"},
  };
  for (const auto& c : cases) {
    auto r = e.add_storage_with_secret(c.spec, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().full(), c.message);
  }
  EXPECT_EQ(e.config().storages.size(), 1u);
}

TEST(StorageAdd, SecretIsKeptUnlessTheProbeFindsADuplicate) {
  EngineHome h;
  Engine e = h.open();
  fs::path dir = h.dir() / "store";
  ASSERT_TRUE(e.add_storage_with_secret(local("main", dir), std::nullopt).ok());
  auto secrets = [&] {
    auto s = vault::SecretStore::load(e.home(), e.device_keys().master, e.local_vault().vault_id,
                                      e.local_vault().device_id);
    EXPECT_TRUE(s.ok());
    return s.ok() ? s->secrets.size() : 0u;
  };
  ASSERT_FALSE(e.add_storage_with_secret(local("twice", dir), SecretText("a secret text")).ok());
  EXPECT_EQ(secrets(), 0u);
  ASSERT_TRUE(e.add_storage_with_secret(local("kept", h.dir() / "other"), SecretText("a secret text")).ok());
  EXPECT_EQ(secrets(), 1u);
}

TEST(StorageAdd, PoolsAndTransferrers) {
  EngineHome h;
  Engine e = h.open();
  ASSERT_TRUE(e.add_storage_with_secret(pool("disks", 90), std::nullopt).ok());
  ASSERT_TRUE(e.add_storage_with_secret(local("stick", h.dir() / "stick", false, true), std::nullopt).ok());
  ASSERT_TRUE(e.add_storage_with_secret(local("cold", h.dir() / "cold", true, false), std::nullopt).ok());
  auto config = util::read_json<json::Value>(h.home() / "config.json");
  ASSERT_TRUE(config.ok());
  const json::Value& s = (*config)["storages"];
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["kind"], "pool");
  EXPECT_EQ(s[0]["reserve_percent"], 90);
  EXPECT_EQ(s[1]["carrier"], true);
  EXPECT_EQ(s[2]["cold"], true);
}

}  // namespace
}  // namespace brimlo
