#include "core/ledger3/envelope.h"

#include <gtest/gtest.h>

#include "core/ledger3/checkpoint.h"
#include "core/record/writer.h"
#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

using testing::id16;

crypto::SecretKey key_of(uint8_t b) {
  std::array<uint8_t, 32> k;
  k.fill(b);
  return crypto::SecretKey(k);
}

struct Fixture {
  std::shared_ptr<const crypto::SigningKey> signing = testing::test_signing_key(1);
  Id16 device = device_bin_for(signing->verifying_key());
  Id16 vault = id16(9);
  crypto::SecretKey key = key_of(3);
  OneSigner trust{signing->verifying_key(), device};

  Header header(uint8_t kind, uint64_t seq) const {
    Header h;
    h.key_id = "ledger@0";
    h.vault = vault;
    h.device = device;
    h.seq = seq;
    h.kind = kind;
    return h;
  }
  std::vector<uint8_t> compressed(std::span<const uint8_t> body) const {
    return *record::RecordWriter::compress(body);
  }
};

TEST(LedgerObjectName, Parses) {
  EXPECT_EQ(LedgerObject::parse("0000000000000007-0000.rec"), (LedgerObject{LedgerObject::Type::Batch, 7, 0}));
  EXPECT_EQ(LedgerObject::parse("checkpoint-0000000000000007-0003.rec"),
            (LedgerObject{LedgerObject::Type::CheckpointPart, 7, 3}));
  for (const char* bad : {"0000000000000007-0001.rec", "000000000000007-0000.rec", "0000000000000007-000.rec",
                          "0000000000000007-00000.rec", "00000000000000x7-0000.rec", "0000000000000007-0000.tmp",
                          "checkpoint-0000000000000007.rec", "pending", ".rec"})
    EXPECT_FALSE(LedgerObject::parse(bad)) << bad;
}

TEST(LedgerRecords, SealOpenAndName) {
  Fixture f;
  const std::vector<uint8_t> body = {1, 2, 3, 4, 5};
  auto rec = LedgerRecord::seal_raw(f.header(kBatchKind, 5), f.key, f.compressed(body), *f.signing);
  ASSERT_TRUE(rec) << rec.error().full();
  EXPECT_EQ(rec->kind, kBatchKind);
  EXPECT_EQ(rec->seq, 5u);
  EXPECT_EQ(rec->parts, 1u);
  EXPECT_EQ(envelope::storage_name(*rec), "ledger/" + record::hex16(f.device) + "/0000000000000005-0000.rec");
  EXPECT_EQ(*LedgerRecord::open(*rec, f.key, kBatchOpenLimit), body);
  EXPECT_EQ(LedgerRecord::open(*rec, f.key, 4).error().message(), "record body does not decompress");
  EXPECT_EQ(LedgerRecord::open(*rec, key_of(4), 100).error().message(), "its body does not open");

  auto cp = envelope::seal_compressed(f.header(kCheckpointKind, 5), f.key, f.compressed(body), *f.signing);
  ASSERT_TRUE(cp) << cp.error().full();
  ASSERT_EQ(cp->size(), 1u);
  (*cp)[0].part = 2;
  EXPECT_EQ(envelope::storage_name((*cp)[0]),
            "ledger/" + record::hex16(f.device) + "/checkpoint-0000000000000005-0002.rec");
  EXPECT_EQ(checkpoint::batch_key(f.device, 5), "ledger/" + record::hex16(f.device) + "/0000000000000005-0000.rec");
}

TEST(LedgerRecords, SealRefusals) {
  Fixture f;
  const std::vector<uint8_t> c = f.compressed(std::vector<uint8_t>{1});
  EXPECT_EQ(envelope::seal_compressed(f.header(1, 1), f.key, c, *f.signing).error().message(),
            "the ledger seals batches and checkpoints only");
  Header h = f.header(kBatchKind, 1);
  h.key_id = "ledger@x\"";
  EXPECT_EQ(envelope::seal_compressed(h, f.key, c, *f.signing).error().message(),
            "key id \"ledger@x\\\"\" is not one Brimlo writes");
}

TEST(LedgerRecords, OversizedBatchDoesNotFitOnePart) {
  Fixture f;
  // Given as already compressed: 33 MiB needs two parts.
  const std::vector<uint8_t> body(33u << 20, 1);
  auto r = LedgerRecord::seal_raw(f.header(kBatchKind, 1), f.key, body, *f.signing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("a batch record of {} bytes does not fit one part", body.size()));
}

TEST(LedgerRecords, OpenPartsChecksTheSet) {
  Fixture f;
  std::vector<SignedRecord> parts;
  const std::vector<uint8_t> body(300000, 7);
  auto c = f.compressed(body);
  for (uint16_t i = 0; i < 3; ++i) {
    auto rec = *LedgerRecord::seal_raw(f.header(kCheckpointKind, 4), f.key, c, *f.signing);
    parts.push_back(std::move(rec));
  }
  // Three one-part records relabelled as parts of one: they do not open together,
  // but the part checks come first.
  for (uint16_t i = 0; i < 3; ++i) parts[i].parts = 3, parts[i].part = i;
  std::vector<SignedRecord> two = {parts[0], parts[2]};
  EXPECT_EQ(envelope::open_parts(two, f.key, kCheckpointOpenLimit).error().message(), "record has 2 of its 3 parts");
  std::vector<SignedRecord> shuffled = {parts[0], parts[2], parts[1]};
  EXPECT_EQ(envelope::open_parts(shuffled, f.key, kCheckpointOpenLimit).error().message(),
            "record part 1 does not belong with the others");
  EXPECT_EQ(envelope::open_parts({}, f.key, 1).error().message(), "a record without parts");

  auto one = *LedgerRecord::seal_raw(f.header(kCheckpointKind, 4), f.key, c, *f.signing);
  EXPECT_EQ(*envelope::open_parts(std::span<const SignedRecord>(&one, 1), f.key, kCheckpointOpenLimit), body);
}

TEST(LedgerRecords, AcceptPart) {
  Fixture f;
  const std::vector<uint8_t> body = {9, 9};
  auto rec = *LedgerRecord::seal_raw(f.header(kBatchKind, 2), f.key, f.compressed(body), *f.signing);
  const auto bytes = rec.encode();
  const std::string name = envelope::storage_name(rec);

  auto unopened = envelope::accept_part(name, bytes, f.vault, f.trust, nullptr, kBatchOpenLimit);
  ASSERT_TRUE(unopened) << unopened.error().full();
  EXPECT_FALSE(unopened->body);
  EXPECT_EQ(unopened->part.hash, rec.hash);
  auto opened = envelope::accept_part(name, bytes, f.vault, f.trust, &f.key, kBatchOpenLimit);
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(*opened->body, body);

  // Signed by another device than the trusted one.
  OneSigner other(testing::test_signing_key(2)->verifying_key(), f.device);
  auto refused = envelope::accept_part(name, bytes, f.vault, other, nullptr, kBatchOpenLimit);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("its signature does not verify"), std::string::npos);
  EXPECT_NE(envelope::accept_part(name, bytes, id16(8), f.trust, nullptr, kBatchOpenLimit)
                .error()
                .message()
                .find("another vault"),
            std::string::npos);
  EXPECT_EQ(envelope::accept_part("x", std::vector<uint8_t>{1, 2}, f.vault, f.trust, nullptr, 1).error().message(),
            "x: not a signed record");
  EXPECT_TRUE(f.trust.may_write(f.device, record::Kind::Checkpoint, record::kZeroId, record::KeyId::ledger(0)));
  EXPECT_FALSE(f.trust.may_write(f.device, record::Kind::Manifest, record::kZeroId, record::KeyId::ledger(0)));
  EXPECT_FALSE(f.trust.may_write(id16(1), record::Kind::Batch, record::kZeroId, record::KeyId::ledger(0)));
}

}  // namespace
}  // namespace brimlo::ledger3
