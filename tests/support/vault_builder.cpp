#include "tests/support/vault_builder.h"

#include <gtest/gtest.h>

#include "tests/support/record_fakes.h"

namespace brimlo::testing {

using membership3::KeyRing;
using record::KeyId;
using record::Kind;
using record::StreamRef;

void expect_written(const Result<uint64_t>& r) { ASSERT_TRUE(r.ok()) << r.error().full(); }

BlobBody blob(std::string_view text) {
  BlobBody b;
  b.bytes.assign(text.begin(), text.end());
  return b;
}

BlobWorld::BlobWorld() {
  keys.add_symmetric(KeyId::registry(0), 0x44);
  keys.add_symmetric(KeyId::epoch(1), 0x45);
  trust.trust(kWriter, test_signing_key(kSeed)->verifying_key());
}

membership3::Writer BlobWorld::writer(std::vector<Storage*> storages) const {
  membership3::Writer w;
  w.vault = kVault;
  w.device = kWriter;
  w.storages = std::move(storages);
  w.signing_key = test_signing_key(kSeed);
  return w;
}

uint64_t BlobWorld::write(std::vector<Storage*> storages, const BlobBody& body, std::optional<uint64_t> seq) const {
  auto n = writer(std::move(storages)).write(keys, stream, seq, KeyId::registry(0), body);
  EXPECT_TRUE(n.ok()) << n.error().full();
  return n.ok() ? *n : 0;
}

Result<std::vector<record::Record<BlobBody>>> BlobWorld::read(std::vector<Storage*> storages,
                                                              record::RecordsRefused& tally) const {
  return membership3::read_all<BlobBody>(storages, kVault, "vault/requests/", keys, trust, tally);
}

std::vector<uint8_t> incompressible(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : out) {  // xorshift64
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x >> 32);
  }
  return out;
}

membership3::DeviceRecord BuiltDevice::record(uint64_t counter) const {
  membership3::DeviceRecord r;
  r.device = id;
  r.name = name;
  r.signing_key = signing->verifying_key().to_bytes();
  r.kem_public = decaps->public_key().to_bytes();
  r.stamp = {counter, id};
  return r;
}

VaultBuilder::VaultBuilder(size_t count, uint32_t newest_epoch) {
  for (size_t i = 0; i < count; ++i) {
    BuiltDevice d;
    d.signing = test_signing_key(static_cast<uint8_t>(41 + i));
    d.decaps = std::make_shared<const kem::DecapsKey>(kem::DecapsKey::generate());
    d.id = membership3::device_id(d.signing->verifying_key());
    d.name = "device " + std::to_string(i);
    registry.insert(d.record(), newest_epoch);
    devices.push_back(std::move(d));
  }
  for (uint32_t e = 0; e <= newest_epoch; ++e) vault_keys.insert(e, vault_key(e));
}

crypto::SecretKey VaultBuilder::vault_key(uint32_t epoch) {
  std::array<uint8_t, 32> b;
  b.fill(static_cast<uint8_t>(0x30 + epoch));
  return crypto::SecretKey(b);
}

crypto::SecretKey VaultBuilder::folder_key(uint32_t epoch) {
  std::array<uint8_t, 32> b;
  b.fill(static_cast<uint8_t>(0x70 + epoch));
  return crypto::SecretKey(b);
}

KeyRing VaultBuilder::ring(size_t d) const {
  KeyRing ring(vault_keys, devices.at(d).id);
  ring.own_decaps = devices[d].decaps.get();
  ring.devices = &registry;
  return ring;
}

membership3::Writer VaultBuilder::writer(size_t d, std::vector<Storage*> storages) const {
  membership3::Writer w;
  w.vault = kVault;
  w.device = devices.at(d).id;
  w.storages = std::move(storages);
  w.signing_key = devices[d].signing;
  return w;
}

void VaultBuilder::put_device_records(std::vector<Storage*> storages) const {
  const uint32_t newest = vault_keys.newest_epoch();
  for (size_t d = 0; d < devices.size(); ++d) {
    const StreamRef stream{Kind::Device, {}, devices[d].id, {}, {}};
    expect_written(writer(d, storages).write(ring(d), stream, std::nullopt, KeyId::registry(newest), devices[d].record()));
  }
}

membership3::VaultEpochRecord VaultBuilder::epoch_record(uint32_t epoch, size_t by) const {
  membership3::VaultEpochRecord r;
  r.epoch = epoch;
  r.issuer = devices.at(by).id;
  r.previous = epoch - 1;
  r.previous_key = vault_key(epoch - 1);
  for (const auto& d : devices) r.devices.push_back(d.id);
  return r;
}

void VaultBuilder::put_epochs(std::vector<Storage*> storages, size_t by) const {
  const StreamRef stream{Kind::Epoch, {}, devices.at(by).id, {}, {}};
  for (uint32_t e = 1; e <= vault_keys.newest_epoch(); ++e)
    expect_written(writer(by, storages).write(ring(by), stream, e, KeyId::epoch(e), epoch_record(e, by)));
}

void VaultBuilder::put_vault_grant(std::vector<Storage*> storages, size_t from, size_t to, uint32_t epoch) const {
  membership3::VaultGrantRecord g;
  g.epoch = epoch;
  g.recipient = devices.at(to).id;
  g.issuer = devices.at(from).id;
  g.key = vault_key(epoch);
  const StreamRef stream{Kind::Grant, {}, g.issuer, epoch, g.recipient};
  expect_written(writer(from, storages).write(ring(from), stream, std::nullopt, KeyId::kem(g.recipient), g));
}

membership3::GrantRecord VaultBuilder::folder_grant(const record::Id16& folder, uint32_t epoch, size_t from,
                                                    size_t to, membership3::Role role) const {
  membership3::GrantRecord g;
  g.folder = folder;
  g.epoch = epoch;
  g.recipient = devices.at(to).id;
  g.issuer = devices.at(from).id;
  g.role = role;
  g.key = folder_key(epoch);
  g.dedup_key = membership3::dedup_hash_key(folder_key(0), folder);
  for (uint32_t e = 0; e < epoch; ++e) g.older.emplace_back(e, folder_key(e));
  return g;
}

void VaultBuilder::put_folder_grant(std::vector<Storage*> storages, const membership3::GrantRecord& grant,
                                    size_t from) const {
  const StreamRef stream{Kind::Grant, grant.folder, grant.issuer, grant.epoch, grant.recipient};
  expect_written(writer(from, storages).write(ring(from), stream, std::nullopt, KeyId::kem(grant.recipient), grant));
}

}  // namespace brimlo::testing
