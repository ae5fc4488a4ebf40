#include <gtest/gtest.h>

#include "core/engine/membership_epochs.h"
#include "core/engine/membership_pending.h"
#include "core/engine/membership_removal.h"
#include "core/engine/membership_resolve.h"
#include "core/util.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::membership {
namespace {

const Id kVault = Id::from_text_unchecked("0123456789abcdef0123456789abcdef");
const Id kDevice = Id::from_text_unchecked("fedcba9876543210fedcba9876543210");

crypto::SecretKey key_of(uint8_t b) {
  std::array<uint8_t, 32> k{};
  k.fill(b);
  return crypto::SecretKey(k);
}

std::string file_text(const std::filesystem::path& p) { return *env::read_file(p); }

// ---- Vault key epochs ----

TEST(VaultEpochs, WithoutAFileTheMasterKeyIsEpochZero) {
  testing::TempDir d;
  auto e = VaultEpochs::load(d.path(), key_of(7), kVault, kDevice);
  ASSERT_TRUE(e.ok()) << e.error().full();
  ASSERT_EQ(e->keys.size(), 1u);
  EXPECT_TRUE(e->keys.at(0) == key_of(7));
  EXPECT_FALSE(e->kem.has_value());
  EXPECT_TRUE(testing::names_in(d.path()).empty()) << "loading writes nothing";
}

TEST(VaultEpochs, SavedKeysLoadBackWithAFreshNonceEachTime) {
  testing::TempDir d;
  VaultEpochs e = VaultEpochs::genesis(key_of(1));
  e.keys.emplace(1, key_of(2));
  ASSERT_TRUE(e.save(d.path(), key_of(9), kVault, kDevice).ok());
  std::string first = file_text(d.path() / kVaultKeysFile.name);
  ASSERT_TRUE(e.save(d.path(), key_of(9), kVault, kDevice).ok());
  EXPECT_NE(first, file_text(d.path() / kVaultKeysFile.name));

  auto back = VaultEpochs::load(d.path(), key_of(9), kVault, kDevice);
  ASSERT_TRUE(back.ok()) << back.error().full();
  ASSERT_EQ(back->keys.size(), 2u);
  EXPECT_TRUE(back->keys.at(0) == key_of(1)) << "a listed epoch 0 is kept as stored";
  EXPECT_TRUE(back->keys.at(1) == key_of(2));
  ASSERT_TRUE(back->kem.has_value());
  EXPECT_EQ(back->kem->to_bytes().span().size(), 96u);
  EXPECT_TRUE(std::ranges::equal(back->kem->to_bytes().span(), e.kem->to_bytes().span()));
}

TEST(VaultEpochs, FileContentCases) {
  struct Case {
    std::string json;
    std::string error;  // empty: loads
    bool kem;
  };
  const std::string k = std::string(64, 'a');
  const Case cases[] = {
      {R"({"keys":{},"kem_hex":""})", "", false},
      {R"({"keys":{"0":")" + k + R"("},"kem_hex":")" + std::string(190, '1') + "\"}", "decapsulation key must be 96 bytes", false},
      {R"({"keys":{"0":")" + k + R"("},"kem_hex":")" + std::string(194, '1') + "\"}", "decapsulation key must be 96 bytes", false},
      {R"({"keys":{"0":")" + k + R"("},"kem_hex":")" + std::string(192, '1') + "\"}", "", true},
  };
  for (const Case& c : cases) {
    testing::TempDir d;
    auto doc = json::parse(c.json);
    ASSERT_TRUE(doc.ok()) << c.json;
    ASSERT_TRUE(vault::save_sealed_json(d.path(), kVaultKeysFile, key_of(9), {kVault, kDevice}, *doc).ok());
    auto e = VaultEpochs::load(d.path(), key_of(9), kVault, kDevice);
    if (!c.error.empty()) {
      ASSERT_FALSE(e.ok()) << c.json;
      EXPECT_EQ(e.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.error().full();
    EXPECT_EQ(e->kem.has_value(), c.kem);
    if (e->keys.size() == 1 && c.json.find("\"0\"") == std::string::npos) {
      EXPECT_TRUE(e->keys.at(0) == key_of(9));
    }
  }
}

TEST(VaultEpochs, FileOfAnotherDeviceOrAnUnreadableOneFails) {
  testing::TempDir d;
  ASSERT_TRUE(VaultEpochs::genesis(key_of(1)).save(d.path(), key_of(9), kVault, kDevice).ok());
  auto other = VaultEpochs::load(d.path(), key_of(9), kVault, kVault);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "open vault-keys.enc");

  // A file that is there but cannot be read is never taken for an absent one.
  std::filesystem::remove(d.path() / kVaultKeysFile.name);
  std::filesystem::create_directory(d.path() / kVaultKeysFile.name);
  EXPECT_FALSE(VaultEpochs::load(d.path(), key_of(9), kVault, kDevice).ok());
}

TEST(EpochForks, DamagedFileReadsAsNoForks) {
  testing::TempDir d;
  d.write(std::string(kEpochForkFile), "not json");
  EXPECT_EQ(EpochForks::load(d.path()), EpochForks{});
}

TEST(EpochForks, UpdateKeepsTheGreatestWriterAndWritesOnlyOnChange) {
  testing::TempDir d;
  record::Id16 a{}, f{};
  a.fill(0xa1);
  f.fill(0xf0);
  EpochForks forks;
  ASSERT_TRUE(update_forks(d.path(), forks, {{4, {a, f}}}).ok());
  std::string f0;
  for (int i = 0; i < 16; ++i) f0 += "f0";
  const Id fid = Id::from_text_unchecked(f0);
  EXPECT_EQ(forks.found.at(4).size(), 2u);
  EXPECT_EQ(forks.kept.at(4), fid);
  EXPECT_TRUE(forks.unresolved().empty());
  auto written = util::read_json<EpochForks>(d.path() / kEpochForkFile);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, forks);

  std::filesystem::remove(d.path() / kEpochForkFile);
  ASSERT_TRUE(update_forks(d.path(), forks, {{4, {a, f}}}).ok());
  EXPECT_FALSE(std::filesystem::exists(d.path() / kEpochForkFile)) << "the same report writes nothing";

  Status open = update_forks(d.path(), forks, {{4, {a, f}}, {6, {}}});
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message(),
            "two devices wrote key epoch 6 at once; keep one first (`brimlo device resolve-epoch 6 --keep <device>`)");
}

// ---- Resolving a fork by hand ----

TEST(ResolveFork, NamesOneWriterByIdNameOrPrefix) {
  const Id a = Id::from_text_unchecked("aaaaaaaa11111111aaaaaaaa11111111");
  const Id b = Id::from_text_unchecked("aaaaaaa222222222bbbbbbbb22222222");
  ForkDevices devices{[&](const Id& id) { return std::string(id == a ? "Laptop" : "Desktop"); },
                      [&](const Id& id) { return id == a; }};
  struct Case {
    std::string text;
    std::string error;  // empty: keeps a
  };
  const Case cases[] = {
      {"  Laptop ", ""},
      {"aaaaaaaa", ""},
      {a.str(), ""},
      {"aaaaaaa", "name one of the devices that wrote key epoch 3: Desktop (aaaaaaa2), Laptop (aaaaaaaa)"},
      {"Phone", "name one of the devices that wrote key epoch 3: Desktop (aaaaaaa2), Laptop (aaaaaaaa)"},
      {"Desktop", "Desktop is not a trusted device of this vault; keep the other one"},
  };
  for (const Case& c : cases) {
    testing::TempDir d;
    EpochForks forks;
    forks.found[3] = {a, b};
    forks.kept[3] = b;
    Status st = resolve_fork(d.path(), forks, 3, c.text, devices);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << c.text << ": " << st.error().full();
      EXPECT_EQ(forks.kept.at(3), a) << "replaces the automatic choice";
      EXPECT_EQ(EpochForks::load(d.path()), forks);
    } else {
      ASSERT_FALSE(st.ok()) << c.text;
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(forks.kept.at(3), b);
      EXPECT_FALSE(std::filesystem::exists(d.path() / kEpochForkFile));
    }
  }
  testing::TempDir d;
  EpochForks forks;
  forks.kept[5] = a;
  EXPECT_EQ(resolve_fork(d.path(), forks, 5, "Laptop", devices).error().message(), "key epoch 5 was not written twice");
}

// ---- Removal notices ----

TEST(Removal, RefusalTextCarriesTheUtcDateAndTheWipe) {
  struct Case {
    uint64_t issued;
    bool wipe;
    std::string text;
  };
  const Case cases[] = {
      {0, false, "this device was removed from the vault by Laptop on 1970-01-01; it no longer syncs (reset it to start over)"},
      {1717199999, true,
       "this device was removed from the vault by Laptop on 2024-05-31; its keys, sync state and folder contents were wiped"},
  };
  for (const Case& c : cases) {
    Error e = DeviceRemoved{"Laptop", c.issued, c.wipe}.error().context("sync");
    EXPECT_EQ(e.chain().back().message, c.text);
    // Callers tell the refusal by its kind and read who removed the device from its record.
    ASSERT_TRUE(e.has(ErrorKind::DeviceRemoved));
    const auto* d = e.find_detail<DeviceRemoved>(ErrorKind::DeviceRemoved);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->by_name, "Laptop");
    EXPECT_EQ(d->wipe, c.wipe);
  }
}

TEST(Removal, NoticePrefersTheWipeAndNeedsEveryField) {
  testing::TempDir d;
  Removal removed{"a", "Laptop", 10, false, 10};
  Removal wiped{"b", "Desktop", 20, true, 20};
  EXPECT_FALSE(removal_notice(d.path()).has_value());
  d.write(std::string(kRemovedFile), R"({"by":"a","by_name":"Laptop","issued_utc":10,"wipe":false})");
  EXPECT_FALSE(removal_notice(d.path()).has_value()) << "noticed_utc is required";
  ASSERT_TRUE(util::write_json(d.path() / kRemovedFile, removed).ok());
  EXPECT_EQ(removal_notice(d.path()), removed);
  ASSERT_TRUE(util::write_json(d.path() / kWipedFile, wiped).ok());
  EXPECT_EQ(removal_notice(d.path()), wiped);
}

// ---- Pending key journal ----

PendingKey vault_entry(uint32_t epoch) {
  PendingVaultKey v;
  v.epoch = epoch;
  v.k3 = key_of(3);
  record::Id16 t{};
  t.fill(0x11);
  v.targets = {{t, 7}};
  return v;
}

PendingKey folder_entry() {
  PendingFolderKey f;
  f.folder.fill(0x22);
  f.epoch = 2;
  f.k9 = key_of(9);
  f.k11 = key_of(11);
  return f;
}

TEST(PendingKeys, AddRemoveAndDeleteWhenEmpty) {
  testing::TempDir d;
  auto update = [&](const PendingKey& e, bool add) { return update_pending_keys(d.path(), key_of(1), kVault, kDevice, e, add); };
  auto load = [&] { return load_pending_keys(d.path(), key_of(1), kVault, kDevice); };
  const auto path = d.path() / kPendingKeysFile.name;

  ASSERT_TRUE(update(vault_entry(4), false).ok()) << "removing what is not listed succeeds";
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(update(vault_entry(4), true).ok());
  std::string once = file_text(path);
  ASSERT_TRUE(update(vault_entry(4), true).ok());
  EXPECT_EQ(file_text(path), once) << "an entry already listed is not written again";
  ASSERT_TRUE(update(folder_entry(), true).ok());
  auto listed = load();
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0] == vault_entry(4));
  EXPECT_TRUE((*listed)[1] == folder_entry());

  ASSERT_TRUE(update(vault_entry(4), false).ok());
  ASSERT_TRUE(update(folder_entry(), false).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(load()->empty());
}

TEST(PendingKeys, OlderFileFormsAndDuplicates) {
  testing::TempDir d;
  std::string bytes32;
  for (int i = 0; i < 32; ++i) bytes32 += (i ? ",3" : "3");
  std::string id16;
  for (int i = 0; i < 16; ++i) id16 += (i ? ",17" : "17");
  // Two equal entries, written without `cuts`.
  std::string entry = R"({"Vault":{"epoch":4,"k3":[)" + bytes32 + R"(],"targets":[[[)" + id16 + R"(],7]],"wipe":false}})";
  auto doc = json::parse("[" + entry + "," + entry + "]");
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(vault::save_sealed_json(d.path(), kPendingKeysFile, key_of(1), {kVault, kDevice}, *doc).ok());
  auto listed = load_pending_keys(d.path(), key_of(1), kVault, kDevice);
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0] == vault_entry(4));
  EXPECT_EQ(json::compact(to_json(*listed)[0]), R"({"Vault":{"epoch":4,"k3":[)" + bytes32 + R"(],"targets":[[[)" + id16 +
                                                    R"(],7]],"wipe":false,"cuts":null}})");
  ASSERT_TRUE(update_pending_keys(d.path(), key_of(1), kVault, kDevice, vault_entry(4), false).ok());
  EXPECT_FALSE(std::filesystem::exists(d.path() / kPendingKeysFile.name)) << "one removal drops both";
}

TEST(PendingKeys, AJournalThatDoesNotOpenIsNeverOverwritten) {
  testing::TempDir d;
  ASSERT_TRUE(update_pending_keys(d.path(), key_of(1), kVault, kDevice, folder_entry(), true).ok());
  const auto path = d.path() / kPendingKeysFile.name;
  std::string before = file_text(path);
  const Id other = Id::from_text_unchecked("11111111111111111111111111111111");
  auto load = load_pending_keys(d.path(), key_of(1), other, kDevice);
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().message(), "open pending-keys3.enc");
  EXPECT_FALSE(update_pending_keys(d.path(), key_of(1), other, kDevice, vault_entry(1), true).ok());
  EXPECT_EQ(file_text(path), before);
}

}  // namespace
}  // namespace brimlo::engine::membership
