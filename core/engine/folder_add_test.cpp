#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/json.h"
#include "core/membership3/session.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

json::Value read(const fs::path& p) {
  auto v = util::read_json<json::Value>(p);
  EXPECT_TRUE(v.ok()) << p;
  return v.ok() ? *v : json::Value();
}

TEST(FolderAdd, NewFolderIsRegisteredKeptAttachedAndMarkedAndAnotherEngineSeesIt) {
  EngineHome h;
  Engine a = h.open();
  Engine b = h.open();
  h.add_storage(a, "s1");
  fs::create_directories(h.dir() / "real");
  fs::create_directory_symlink(h.dir() / "real", h.dir() / "link");
  const fs::path dir = h.dir() / "link" / "deep" / "Photos";

  auto id = a.add_folder(" Photos ", dir);
  ASSERT_TRUE(id.ok()) << id.error().full();
  ASSERT_EQ(id->size(), 32u);

  const vault::FolderRecord& rec = a.keyring().folders.at(Id::from_text_unchecked(*id));
  EXPECT_EQ(rec.name, " Photos ") << "stored as given";
  EXPECT_EQ(rec.key_hex.view().size(), 64u);
  EXPECT_EQ(rec.k11_hex.view().size(), 64u);
  EXPECT_EQ(rec.created_by, a.local_vault().device_id.str());
  EXPECT_GT(rec.created_utc, 0);
  EXPECT_FALSE(rec.shared);
  EXPECT_FALSE(rec.policy.has_value());
  EXPECT_EQ(rec.removed_utc, 0);

  json::Value config = read(h.home() / "config.json");
  ASSERT_EQ(config["folders"].size(), 1u);
  json::Value expected = json::Value::object();
  expected["folder_id"] = *id;
  expected["path"] = (fs::canonical(h.dir() / "real") / "deep" / "Photos").string();
  expected["selective"] = false;
  expected["encrypted"] = false;
  EXPECT_EQ(config["folders"][0], expected) << json::pretty(config["folders"][0]);

  json::Value marker = read(dir / ".brimlo-folder");
  EXPECT_EQ(marker["folder_id"], *id);
  EXPECT_EQ(marker["name"], " Photos ");
  EXPECT_TRUE(a.ledger3().legacy().empty()) << "the folder_added event was committed";

  const uint64_t seen = b.generation();
  ASSERT_TRUE(b.exclusive([](Engine&) -> Status { return {}; }).ok());
  EXPECT_GT(b.generation(), seen);
  ASSERT_EQ(b.config().folders.size(), 1u);
  EXPECT_TRUE(b.keyring().folders.contains(Id::from_text_unchecked(*id)));

  // The keyring and the membership both know the name now, in any case or spacing.
  for (Engine* e : {&a, &b}) {
    auto again = e->add_folder("photos", h.dir() / "other");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full(),
              "the vault already has a folder named  Photos : attach that one, or choose another name");
  }
  a.keyring().folders.erase(Id::from_text_unchecked(*id));  // only the membership knows it now
  auto clash = a.add_folder("PHOTOS", h.dir() / "other");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().full(),
            "the vault already has a folder named  Photos : attach that one, or choose another name");
}

TEST(FolderAdd, RefusalsBeforeTheVaultIsTouched) {
  struct Case {
    const char* what;
    std::string name;
    bool member;
    bool storage;
    const char* message;
    bool dir_made;
  };
  const std::string z = "a\u200Bb";
  const Case cases[] = {
      {"member device", "Docs", true, true,
       "this device is a member of a shared folder only; it cannot create folders in the owner's vault", false},
      {"blank name", "  \t", false, true, "a folder needs a name", false},
      {"65 characters", std::string(64, 'x') + "\u00e9", false, true, nullptr, false},
      {"zero width space", z, false, true, nullptr, false},
      {"no storage", "Docs", false, false, "add a storage first: a folder's records live on the vault's storages", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineHome h;
    if (c.member) h.make_member();
    Engine e = h.open();
    if (c.storage) h.add_storage(e, "s1");
    const std::string before = json::compact(read(h.home() / "config.json"));
    auto added = e.add_folder(c.name, h.dir() / "new" / "dir");
    ASSERT_FALSE(added.ok());
    if (c.message) {
      EXPECT_EQ(added.error().full(), c.message);
    }
    if (c.name == z) {
      EXPECT_NE(added.error().full().find("U+200B"), std::string::npos) << added.error().full();
    }
    EXPECT_EQ(fs::exists(h.dir() / "new" / "dir"), c.dir_made);
    EXPECT_EQ(json::compact(read(h.home() / "config.json")), before);
    EXPECT_TRUE(e.keyring().folders.empty());
    EXPECT_FALSE(fs::exists(h.home() / "state" / "outbox3"));
  }
  // 64 characters (not bytes) are fine.
  EngineHome h;
  Engine e = h.open();
  h.add_storage(e, "s1");
  auto added = e.add_folder(std::string(63, 'x') + "\u00e9", h.dir() / "long");
  EXPECT_TRUE(added.ok()) << added.error().full();
}

TEST(FolderAdd, WithNoStorageAnsweringTheRecordsWaitAndTheFolderIsAttached) {
  EngineHome h;
  Engine e = h.open();
  h.add_storage(e, "s1");
  EXPECT_TRUE(e.health().failed("s1", Error("no route to the storage", ErrorKind::StorageDown)));
  auto id = e.add_folder("Docs", h.dir() / "docs");
  ASSERT_TRUE(id.ok()) << id.error().full();
  EXPECT_GT(e.records_waiting3().value(), 0u);
  ASSERT_EQ(e.config().folders.size(), 1u);
  EXPECT_EQ(e.config().folders[0].folder_id, *id);
}

TEST(FolderAdd, TheKeyIsEscrowedOnlyWhenARecoveryKeyIsHeld) {
  EngineHome h;
  Engine e = h.open();
  h.add_storage(e, "s1");
  ASSERT_FALSE(e.recovery_key().has_value());
  auto plain = e.add_folder("Plain", h.dir() / "plain");
  ASSERT_TRUE(plain.ok()) << plain.error().full();
  auto recovery = crypto::SecretKey::from_hex(EngineHome::recovery_hex());
  ASSERT_TRUE(recovery.ok());
  auto kept = e.add_folder_with_recovery("Kept", h.dir() / "kept", std::move(*recovery));
  ASSERT_TRUE(kept.ok()) << kept.error().full();
  EXPECT_FALSE(e.recovery_key().has_value()) << "held for the add only";

  auto missing = e.with_enrolled([](membership3::Membership& m) { return m.missing_escrows(); });
  ASSERT_TRUE(missing.ok()) << missing.error().full();
  ASSERT_TRUE(missing->has_value());
  std::vector<std::string> names;
  for (const auto& m : **missing) names.push_back(m.folder_name);
  EXPECT_EQ(names, std::vector<std::string>{"Plain"});
}

TEST(FolderAdd, ALifeOfAttachingAndSwitchingThatAnotherEngineFollows) {
  EngineHome h;
  Engine a = h.open();
  Engine b = h.open();
  h.add_storage(a, "s1");
  auto id = a.add_folder("Docs", h.dir() / "docs");
  ASSERT_TRUE(id.ok()) << id.error().full();
  const std::string path = fs::canonical(h.dir() / "docs").string();

  // After each step: the folders of config.json, as the other engine reads them too.
  auto follows = [&](const char* step, json::Value folders) {
    SCOPED_TRACE(step);
    EXPECT_EQ(read(h.home() / "config.json")["folders"], folders) << json::pretty(read(h.home() / "config.json"));
    const uint64_t seen = b.generation();
    ASSERT_TRUE(b.exclusive([](Engine&) -> Status { return {}; }).ok());
    EXPECT_GT(b.generation(), seen);
    EXPECT_EQ(b.config().folders, a.config().folders);
  };
  auto mount = [&](bool selective, bool encrypted) {
    json::Value m = json::Value::object();
    m["folder_id"] = *id;
    m["path"] = path;
    m["selective"] = selective;
    m["encrypted"] = encrypted;
    return json::Value::array({m});
  };
  follows("added", mount(false, false));
  ASSERT_TRUE(a.detach_folder("Docs").ok());
  follows("detached", json::Value::array());
  ASSERT_TRUE(a.attach_folder("Docs", h.dir() / "docs", false).ok());
  follows("attached", mount(false, false));
  ASSERT_TRUE(a.set_selective("Docs", true).ok());
  follows("selective", mount(true, false));
  ASSERT_TRUE(a.set_encrypted_here("Docs", true).ok());
  follows("encrypted here", mount(true, true));
}

}  // namespace
}  // namespace brimlo
