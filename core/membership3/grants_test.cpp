#include "core/membership3/grants.h"

#include <gtest/gtest.h>

#include "core/membership3/devices.h"
#include "core/membership3/store.h"
#include "tests/support/memory_storage.h"
#include "tests/support/record_fakes.h"
#include "tests/support/vault_builder.h"

namespace brimlo::membership3 {
namespace {

using record::KeyId;
using testing::id16;
using testing::VaultBuilder;

const Id16 kFolder = id16(0xf0);
const Id16 kRecipient = id16(0x2b);
const Id16 kIssuer = id16(0x1a);

record::RecordHeader grant_header(const Id16& scope = kFolder, std::optional<uint32_t> epoch = 3,
                                  const Id16& recipient = kRecipient) {
  record::RecordHeader h;
  h.kind = Kind::Grant;
  h.scope = scope;
  h.device = kIssuer;
  h.epoch = epoch;
  h.recipient = recipient;
  h.key = KeyId::kem(kRecipient);
  return h;
}

GrantRecord grant(std::vector<uint32_t> older = {1, 2}) {
  GrantRecord g;
  g.folder = kFolder;
  g.epoch = 3;
  g.recipient = kRecipient;
  g.issuer = kIssuer;
  for (uint32_t e : older) g.older.emplace_back(e, VaultBuilder::folder_key(e));
  return g;
}

template <typename B>
std::string check_text(const B& body, const record::RecordHeader& h) {
  auto st = body.check(h);
  return st.ok() ? "" : st.error().full();
}

DirectoryEntry entry(std::vector<uint8_t> key) {
  DirectoryEntry e;
  e.signing_key = std::move(key);
  e.device = record::device_id_of(e.signing_key);
  return e;
}

TEST(GrantRecord, CheckRulesInOrder) {
  auto older_of = [](size_t n, uint32_t epoch) {
    GrantRecord g = grant({});
    g.epoch = epoch;
    for (uint32_t e = 0; e < n; ++e) g.older.emplace_back(e, VaultBuilder::folder_key(0));
    return g;
  };
  auto other_issuer = grant();
  other_issuer.issuer = id16(1);
  auto with_directory = [](DirectoryEntry e) {
    GrantRecord g = grant();
    g.directory.emplace();
    g.directory->entries.push_back(std::move(e));
    return g;
  };
  auto foreign = entry(std::vector<uint8_t>(10, 1));
  foreign.device = id16(9);
  auto key_id_elsewhere = grant_header();
  key_id_elsewhere.key = KeyId::kem(id16(0x2c));

  struct Case {
    GrantRecord body;
    record::RecordHeader header;
    std::string error;
  };
  Case cases[] = {
      {grant({1, 2}), grant_header(), ""},
      {grant({}), grant_header(), ""},
      {grant({2, 1}), grant_header(), "older epochs must be below the epoch, ascending"},
      {grant({1, 3}), grant_header(), "older epochs must be below the epoch, ascending"},
      {grant(), grant_header(record::kZeroId), "folder differs from the record's scope"},
      {grant(), grant_header(id16(0xf1)), "folder differs from the record's scope"},
      {grant(), grant_header(kFolder, 2), "epoch differs from the record's name"},
      {grant(), grant_header(kFolder, std::nullopt), "epoch differs from the record's name"},
      {grant(), grant_header(kFolder, 3, id16(0x2c)), "recipient differs from the record's name"},
      {grant(), key_id_elsewhere, "recipient differs from the record's name"},
      {std::move(other_issuer), grant_header(), "issuer is not the writer"},
      {older_of(65'536, 70'000), grant_header(kFolder, 70'000), ""},
      {older_of(65'537, 70'000), grant_header(kFolder, 70'000), "too many older epochs"},
      {with_directory(entry(std::vector<uint8_t>(4'096, 1))), grant_header(), ""},
      {with_directory(entry(std::vector<uint8_t>(4'097, 1))), grant_header(), "a directory entry is too large"},
      {with_directory(foreign), grant_header(), "a directory entry's keys do not give its device id"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(c.body, c.header), c.error);

  Directory big;
  big.name = std::string(129, 'n');
  EXPECT_EQ(big.check().error().full(), "directory too large");
}

TEST(VaultGrantRecord, CheckRulesInOrder) {
  VaultGrantRecord g;
  g.epoch = 3;
  g.recipient = kRecipient;
  g.issuer = kIssuer;
  VaultGrantRecord zero;
  zero.recipient = kRecipient;
  zero.issuer = kIssuer;
  EXPECT_EQ(check_text(g, grant_header(record::kZeroId)), "");
  EXPECT_EQ(check_text(g, grant_header()), "a vault grant is vault-wide");
  EXPECT_EQ(check_text(zero, grant_header(record::kZeroId, 0)), "epoch differs from the record's name");
  EXPECT_EQ(check_text(g, grant_header(record::kZeroId, 3, id16(7))), "recipient differs from the record's name");
}

FolderKeys keys_of(std::vector<uint32_t> epochs, uint8_t fill, const crypto::SecretKey& dedup) {
  FolderKeys k;
  k.folder = kFolder;
  k.dedup_key = dedup.clone();
  for (uint32_t e : epochs) {
    std::array<uint8_t, 32> b;
    b.fill(static_cast<uint8_t>(fill + e));
    k.keys.emplace(e, crypto::SecretKey(b));
  }
  return k;
}

TEST(GrantedKeys, MergesEpochsOfOneDedupKeyAndKeepsTheFirstKeyOfAnEpoch) {
  const auto dedup = dedup_hash_key(VaultBuilder::folder_key(0), kFolder);
  GrantedKeys granted;
  EXPECT_EQ(granted.get(kFolder), nullptr);
  EXPECT_FALSE(granted.holds(kFolder, 0));
  EXPECT_TRUE(granted.add(keys_of({0, 1}, 0x10, dedup)));
  EXPECT_TRUE(granted.add(keys_of({1, 2}, 0x40, dedup)));
  const FolderKeys* held = granted.get(kFolder);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->keys.size(), 3u);
  EXPECT_EQ(held->keys.at(1).bytes()[0], 0x11) << "the first key of epoch 1 is kept";
  EXPECT_FALSE(granted.add(keys_of({3}, 0x40, VaultBuilder::folder_key(5)))) << "another dedup key";
  EXPECT_FALSE(granted.holds(kFolder, 3));

  auto meta = granted.symmetric(KeyId::meta(kFolder, 2));
  ASSERT_TRUE(meta.has_value());
  EXPECT_TRUE(*meta == held->keys.at(2).derive_with_prefix("e2ee-sync-format/3", "folder-metadata",
                                                           {std::span<const uint8_t>(kFolder)}));
  EXPECT_FALSE(*meta == *granted.symmetric(KeyId::share_ledger(kFolder, 2)));
  EXPECT_FALSE(granted.symmetric(KeyId::meta(kFolder, 7)).has_value()) << "an epoch not held";
  EXPECT_FALSE(granted.symmetric(KeyId::registry(2)).has_value());
}

TEST(GrantRecord, AGrantOpensOnlyForItsRecipient) {
  VaultBuilder v(2, 0);
  testing::MemoryStorage s("s");
  auto g = v.folder_grant(kFolder, 2, 0, 1, Role::Editor);
  g.directory.emplace();
  g.directory->name = "Photos";
  g.directory->entries.push_back(entry(v.devices[0].signing->verifying_key().to_bytes()));
  v.put_folder_grant({&s}, g, 0);

  testing::FakeTrust trust;
  trust.trust(v.devices[0].id, v.devices[0].verifying_key());
  Storage* storages[] = {&s};
  RecordsRefused tally;
  auto read = read_all<GrantRecord>(storages, VaultBuilder::kVault, "vault/grants/", v.ring(1), trust, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  ASSERT_EQ(read->size(), 1u);
  const auto& got = (*read)[0].body;
  EXPECT_EQ(got.role, Role::Editor);
  EXPECT_TRUE(got.key == VaultBuilder::folder_key(2));
  EXPECT_EQ(got.older.size(), 2u);
  EXPECT_EQ(got.directory, g.directory);

  read = read_all<GrantRecord>(storages, VaultBuilder::kVault, "vault/grants/", v.ring(0), trust, tally);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
  EXPECT_EQ(tally.names.size(), 1u);
}

}  // namespace
}  // namespace brimlo::membership3

namespace brimlo::membership3 {
namespace {

TEST(VaultGrantRecord, AVaultGrantReachesItsRecipientAfterTheDeviceRecords) {
  VaultBuilder v(2, 2);
  testing::MemoryStorage s("s");
  v.put_device_records({&s});
  v.put_vault_grant({&s}, 0, 1, 2);
  Storage* storages[] = {&s};
  RecordsRefused tally;
  auto registry = DeviceRegistry::read(storages, VaultBuilder::kVault, v.ring(1), tally);
  ASSERT_TRUE(registry.ok()) << registry.error().full();
  EXPECT_EQ(registry->devices.size(), 2u);

  testing::FakeTrust trust;
  trust.trust(v.devices[0].id, v.devices[0].verifying_key());
  auto grants = read_all<VaultGrantRecord>(storages, VaultBuilder::kVault, "vault/grants/vault/", v.ring(1), trust,
                                           tally);
  ASSERT_TRUE(grants.ok()) << grants.error().full();
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ((*grants)[0].body.epoch, 2u);
  EXPECT_TRUE((*grants)[0].body.key == VaultBuilder::vault_key(2));
  EXPECT_TRUE(tally.names.empty());
}

}  // namespace
}  // namespace brimlo::membership3
