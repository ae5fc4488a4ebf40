#include "core/membership3/devices.h"

#include <gtest/gtest.h>

#include "tests/support/memory_storage.h"
#include "tests/support/record_fakes.h"
#include "tests/support/vault_builder.h"

namespace brimlo::membership3 {
namespace {

using record::KeyId;
using testing::MemoryStorage;
using testing::VaultBuilder;

record::RecordHeader header_of(const DeviceRecord& r, const Id16& scope = record::kZeroId) {
  record::RecordHeader h;
  h.kind = Kind::Device;
  h.device = r.device;
  h.scope = scope;
  h.seq = 1;
  return h;
}

std::string check_text(const DeviceRecord& r, const record::RecordHeader& h) {
  auto st = r.check(h);
  return st.ok() ? "" : st.error().full();
}

TEST(DeviceRecord, CheckRulesInOrder) {
  VaultBuilder v(2, 0);
  const DeviceRecord good = v.devices[0].record();
  auto with = [&](auto change) {
    DeviceRecord r = good;
    change(r);
    return r;
  };
  auto legacy = with([](DeviceRecord& r) {
    r.signing_key.resize(32);  // the Ed25519 half alone
    r.device = record::device_id_of(r.signing_key);
    r.stamp.device = r.device;
  });
  auto odd_length = with([](DeviceRecord& r) {
    r.signing_key.resize(33);
    r.device = record::device_id_of(r.signing_key);
    r.stamp.device = r.device;
  });
  auto details = [](size_t n) {
    DeviceDetails d;
    d.model = std::string(n, 'm');
    return d;
  };
  struct Case {
    DeviceRecord record;
    std::string error;
    Id16 scope{};
  };
  const Case cases[] = {
      {good, ""},
      {with([](DeviceRecord& r) { r.name = std::string(128, 'n'); }), ""},
      {with([](DeviceRecord& r) { r.name = std::string(129, 'n'); }), "device name longer than 128 bytes"},
      {with([&](DeviceRecord& r) { r.device = v.devices[1].id; }), "the device id is not the hash of its signing key"},
      {good, "a device record is vault-wide", testing::id16(1)},
      {legacy, "the signing key is not Ed25519 + ML-DSA-65"},
      {odd_length, "public key must be 32 (legacy) or 1984 bytes, got 33"},
      {with([](DeviceRecord& r) { r.kem_public.resize(100); }), "encapsulation key must be 1216 bytes, got 100"},
      {with([&](DeviceRecord& r) { r.stamp.device = v.devices[1].id; }), "the stamp names another device"},
      {with([&](DeviceRecord& r) { r.details = details(256); }), ""},
      {with([&](DeviceRecord& r) { r.details = details(257); }), "a device detail longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    DeviceRecord r = c.record;
    EXPECT_EQ(check_text(r, header_of(r, c.scope)), c.error);
  }
}

TEST(DeviceDetails, WritersShortenTextsOnACharacterBoundary) {
  DeviceDetails d;
  d.os = std::string(255, 'a') + "\xc3\xa9";  // 257 bytes, the last character two bytes long
  d.platform = "short";
  d.shorten();
  EXPECT_EQ(d.os, std::string(255, 'a'));
  EXPECT_EQ(d.platform, "short");
  EXPECT_TRUE(d.check().ok());
}

// Device records of the builder's devices written with chosen stamps and epochs.
struct Devices {
  VaultBuilder v{2, 3};
  MemoryStorage a{"a"}, b{"b"};

  void put(Storage& s, size_t d, uint64_t counter, uint32_t epoch, std::string name = "") {
    DeviceRecord r = v.devices[d].record(counter);
    if (!name.empty()) r.name = name;
    const StreamRef stream{Kind::Device, {}, v.devices[d].id, {}, {}};
    auto n = v.writer(d, {&s}).write(v.ring(d), stream, std::nullopt, KeyId::registry(epoch), r);
    ASSERT_TRUE(n.ok()) << n.error().full();
  }
  DeviceRegistry read(std::vector<Storage*> storages, RecordsRefused& tally) const {
    auto reg = DeviceRegistry::read(storages, VaultBuilder::kVault, v.ring(0), tally);
    EXPECT_TRUE(reg.ok()) << reg.error().full();
    return reg.ok() ? std::move(reg).value() : DeviceRegistry{};
  }
};

TEST(DeviceRegistry, KeepsTheGreatestStampWhateverTheOrder) {
  for (bool newer_first : {true, false}) {
    Devices d;
    d.put(d.a, 0, newer_first ? 7 : 5, 1);
    d.put(d.a, 0, newer_first ? 5 : 7, 1);
    d.put(d.a, 1, 1, 2);
    RecordsRefused tally;
    auto reg = d.read({&d.a}, tally);
    ASSERT_EQ(reg.devices.size(), 2u);
    EXPECT_EQ(reg.devices.at(d.v.devices[0].id).first.stamp.counter, 7u);
    EXPECT_EQ(reg.devices.at(d.v.devices[1].id).second, 2u) << "the registry epoch of its key id";
    EXPECT_TRUE(reg.cuts.empty());
  }
}

TEST(DeviceRegistry, OnEqualStampsTheGreaterEpochWinsElseTheFirstRead) {
  Devices d;
  d.put(d.a, 0, 4, 3, "epoch 3 on a");
  d.put(d.b, 0, 4, 1, "epoch 1 on b");
  d.put(d.b, 0, 4, 3, "epoch 3 on b");
  RecordsRefused tally;
  auto reg = d.read({&d.b, &d.a}, tally);
  EXPECT_EQ(reg.devices.at(d.v.devices[0].id).first.name, "epoch 3 on b");
  reg = d.read({&d.a, &d.b}, tally);
  EXPECT_EQ(reg.devices.at(d.v.devices[0].id).first.name, "epoch 3 on a");
  EXPECT_TRUE(d.read({}, tally).devices.empty()) << "an empty vault is an empty registry";
}

TEST(DeviceRegistry, ARecordSignedByAnotherDevicesKeyIsRefused) {
  Devices d;
  // Device 1 writes into device 0's stream, carrying its own key.
  DeviceRecord r = d.v.devices[1].record();
  r.device = d.v.devices[0].id;
  r.stamp.device = r.device;
  Writer w = d.v.writer(1, {&d.a});
  w.device = d.v.devices[0].id;
  const StreamRef stream{Kind::Device, {}, w.device, {}, {}};
  ASSERT_TRUE(w.write(d.v.ring(1), stream, std::nullopt, KeyId::registry(3), r).ok());
  RecordsRefused tally;
  EXPECT_TRUE(d.read({&d.a}, tally).devices.empty());
  EXPECT_EQ(tally.names.size(), 1u);
}

TEST(DeviceId, IsTheStartOfTheKeysHash) {
  auto key = testing::test_signing_key(3)->verifying_key();
  auto hash = crypto::blake3(key.to_bytes());
  EXPECT_TRUE(std::equal(hash.begin(), hash.begin() + 16, device_id(key).begin()));
}

}  // namespace
}  // namespace brimlo::membership3
