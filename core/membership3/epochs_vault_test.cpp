#include <gtest/gtest.h>

#include "core/membership3/epochs.h"
#include "tests/support/memory_storage.h"
#include "tests/support/vault_builder.h"

namespace brimlo::membership3 {
namespace {

using record::KeyId;
using testing::MemoryStorage;
using testing::VaultBuilder;

const Id16 kVault = VaultBuilder::kVault;

// Writes `body` as the record of epoch `n` by device `by` of the builder.
void put_epoch(const VaultBuilder& v, Storage& s, size_t by, uint32_t n, const VaultEpochRecord& body) {
  const StreamRef stream{Kind::Epoch, {}, v.devices[by].id, {}, {}};
  auto r = v.writer(by, {&s}).write(v.ring(by), stream, n, KeyId::epoch(n), body);
  ASSERT_TRUE(r.ok()) << r.error().full();
}

TEST(VaultChain, WalksFromTheNewestEpochDownToZero) {
  VaultBuilder v(2, 2);
  MemoryStorage a("a");
  v.put_epochs({&a});
  Storage* storages[] = {&a};
  auto chain = walk_vault_chain(storages, kVault, 2, VaultBuilder::vault_key(2), {});
  ASSERT_TRUE(chain.ok()) << chain.error().full();
  ASSERT_EQ(chain->keys.all().size(), 3u);
  for (uint32_t e = 0; e <= 2; ++e) EXPECT_TRUE(*chain->keys.get(e) == VaultBuilder::vault_key(e)) << e;
  ASSERT_EQ(chain->opened.size(), 2u);
  EXPECT_EQ(chain->opened[0].record.epoch, 2u);
  EXPECT_EQ(chain->opened[1].record.epoch, 1u);

  auto from_zero = walk_vault_chain(storages, kVault, 0, VaultBuilder::vault_key(0), {});
  ASSERT_TRUE(from_zero.ok());
  EXPECT_EQ(from_zero->keys.all().size(), 1u);
  EXPECT_TRUE(from_zero->opened.empty());

  auto wrong_key = walk_vault_chain(storages, kVault, 2, VaultBuilder::vault_key(1), {});
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_EQ(wrong_key.error().full(), "the record of vault epoch 2 is missing or does not open with its key");
}

TEST(VaultChain, ARecordThatDoesNotPointBelowItselfOrIsNotItsIssuersIsIgnored) {
  VaultBuilder v(2, 3);
  MemoryStorage a("a"), b("b");
  auto self_loop = v.epoch_record(3);
  self_loop.previous = 3;
  put_epoch(v, a, 0, 3, self_loop);
  auto other_issuer = v.epoch_record(3, 1);  // written by device 0
  put_epoch(v, b, 0, 3, other_issuer);
  Storage* storages[] = {&a, &b};
  EXPECT_FALSE(open_vault_epoch(storages, kVault, 3, VaultBuilder::vault_key(3), std::nullopt).has_value());
  auto walk = walk_vault_chain(storages, kVault, 3, VaultBuilder::vault_key(3), {});
  ASSERT_FALSE(walk.ok());
  EXPECT_EQ(walk.error().full(), "the record of vault epoch 3 is missing or does not open with its key");
}

TEST(VaultChain, AForkIsSettledByThePreferredWriterElseTheGreatestId) {
  VaultBuilder v(3, 1);
  MemoryStorage a("a"), b("b");
  put_epoch(v, a, 0, 1, v.epoch_record(1, 0));
  put_epoch(v, b, 1, 1, v.epoch_record(1, 1));
  Storage* storages[] = {&a, &b};
  const Id16 low = std::min(v.devices[0].id, v.devices[1].id);
  const Id16 high = std::max(v.devices[0].id, v.devices[1].id);
  const auto key = VaultBuilder::vault_key(1);
  EXPECT_EQ(open_vault_epoch(storages, kVault, 1, key, std::nullopt)->record.issuer, high);
  EXPECT_EQ(open_vault_epoch(storages, kVault, 1, key, low)->record.issuer, low);
  EXPECT_FALSE(open_vault_epoch(storages, kVault, 1, key, v.devices[2].id).has_value());
  auto walk = walk_vault_chain(storages, kVault, 1, key, {{1, low}});
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk->opened[0].record.issuer, low);
}

TEST(VaultChain, WithWritersKeysAForgedRecordIsNoCandidate) {
  VaultBuilder v(2, 1);
  MemoryStorage a("a"), b("b");
  put_epoch(v, a, 0, 1, v.epoch_record(1, 0));
  // Device 1 held the epoch key and plants a record in device 0's name, with a
  // previous key of its own choosing.
  auto forged = v.epoch_record(1, 0);
  forged.previous_key = VaultBuilder::folder_key(9);
  Writer w = v.writer(1, {&b});
  w.device = v.devices[0].id;
  const StreamRef stream{Kind::Epoch, {}, v.devices[0].id, {}, {}};
  ASSERT_TRUE(w.write(v.ring(1), stream, 1, KeyId::epoch(1), forged).ok());

  Storage* storages[] = {&a, &b};
  const auto key = VaultBuilder::vault_key(1);
  auto unchecked = open_vault_epoch(storages, kVault, 1, key, std::nullopt);
  ASSERT_TRUE(unchecked.has_value());
  EXPECT_TRUE(unchecked->record.previous_key == VaultBuilder::folder_key(9)) << "without keys the later copy wins";

  KeyOf key_of = [&](const Id16& device) -> std::optional<crypto::VerifyingKey> {
    for (const auto& d : v.devices)
      if (d.id == device) return d.verifying_key();
    return std::nullopt;
  };
  auto checked = open_vault_epoch(storages, kVault, 1, key, std::nullopt, &key_of);
  ASSERT_TRUE(checked.has_value());
  EXPECT_TRUE(checked->record.previous_key == VaultBuilder::vault_key(0));
}

TEST(VaultChain, EpochOfKeyFindsTheNewestRecordThatOpens) {
  VaultBuilder v(1, 4);
  MemoryStorage a("a");
  v.put_epochs({&a});
  Storage* storages[] = {&a};
  EXPECT_EQ(*epoch_of_key(storages, kVault, VaultBuilder::vault_key(2)), 2u);
  EXPECT_EQ(*epoch_of_key(storages, kVault, VaultBuilder::vault_key(0)), std::nullopt);
}

TEST(VaultChain, HighestListedLooksOnlyAtNames) {
  MemoryStorage a("a"), b("b");
  for (auto name : {"vault/epochs/0000000000000007-0000.rec", "vault/epochs/junk.rec"})
    ASSERT_TRUE(a.put_if_absent(name, std::vector<uint8_t>{0}).ok());
  ASSERT_TRUE(b.put_if_absent("vault/epochs/0000000000000009-0001.rec", std::vector<uint8_t>{0}).ok());
  ASSERT_TRUE(b.put_if_absent("vault/epochs/0000004294967295-0000.rec", std::vector<uint8_t>{0}).ok());
  Storage* both[] = {&a, &b};
  EXPECT_EQ(*highest_listed(both, "vault/epochs/", Kind::Epoch), 9u);
  Storage* none[] = {};
  EXPECT_EQ(*highest_listed(std::span<Storage* const>(none, 0), "vault/epochs/", Kind::Epoch), 0u);
}

TEST(KeyRing, ServesExtraKeysFirstThenWhatTheVaultKeysDerive) {
  VaultKeys keys;
  EXPECT_EQ(keys.newest_epoch(), 0u);
  keys.insert(2, VaultBuilder::vault_key(2));
  EXPECT_EQ(keys.k3_0(), nullptr);
  EXPECT_EQ(keys.newest_epoch(), 2u);

  KeyRing ring(keys, testing::id16(1));
  EXPECT_TRUE(*ring.symmetric(KeyId::registry(2)) == registry_key(VaultBuilder::vault_key(2)));
  EXPECT_TRUE(*ring.symmetric(KeyId::epoch(2)) == epoch_record_key(VaultBuilder::vault_key(2)));
  EXPECT_FALSE(ring.symmetric(KeyId::ledger(1)).has_value());
  EXPECT_FALSE(ring.symmetric(KeyId::recovery()).has_value());
  EXPECT_FALSE(ring.symmetric(KeyId::meta(testing::id16(3), 2)).has_value()) << "no granted keys";
  ring.extra.emplace_back(KeyId::registry(2), VaultBuilder::folder_key(1));
  EXPECT_TRUE(*ring.symmetric(KeyId::registry(2)) == VaultBuilder::folder_key(1));
  EXPECT_FALSE(ring.kem_public(testing::id16(1)).has_value());
  EXPECT_FALSE(ring.kem_decapsulate(testing::id16(1), std::vector<uint8_t>(1120))->has_value());
}

}  // namespace
}  // namespace brimlo::membership3
