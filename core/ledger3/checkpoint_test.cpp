#include "core/ledger3/checkpoint.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "core/record/compact.h"
#include "core/record/writer.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/ledger3_views.h"
#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

using O = IngestOutcome;
using testing::id16;
using testing::LedgerDevice;
using testing::test_ledger_key;

const Id16 kVault = id16(9);

KeyLookup all_keys() {
  return [](const std::string&) { return std::optional<crypto::SecretKey>(test_ledger_key().clone()); };
}

std::vector<record::NamedPart> named(const std::vector<SignedRecord>& parts) {
  std::vector<record::NamedPart> out;
  for (const auto& p : parts) out.emplace_back(envelope::storage_name(p), p.encode());
  return out;
}

// A checkpoint of `dev` at any seq, sealed by the device, without batches behind it.
std::vector<SignedRecord> sealed_at(LedgerDevice& dev, uint64_t seq, uint8_t hash, Checkpoint* out = nullptr) {
  Checkpoint cp;
  cp.device = dev.id();
  cp.seq = seq;
  cp.hash = testing::h32(hash);
  cp.view.folders = {id16(7)};
  auto parts = cp.seal(kVault, test_ledger_key(), "ledger@0", dev.signing_key());
  EXPECT_TRUE(parts.ok()) << parts.error().full();
  if (out) *out = std::move(cp);
  return std::move(parts).value();
}

O ingest(LedgerDevice& into, LedgerDevice& from, const std::vector<SignedRecord>& parts,
         const SignedRecord* batch = nullptr) {
  auto accepted = Checkpoint::accept(named(parts), kVault, from.trust(), test_ledger_key());
  EXPECT_TRUE(accepted.ok()) << accepted.error().full();
  auto r = into.store().ingest_checkpoint(accepted->parts, accepted->checkpoint, batch);
  EXPECT_TRUE(r.ok()) << r.error().full();
  return r.ok() ? *r : O::Held;
}

TEST(LedgerCheckpoint, SealedByItsDeviceAndAdoptedAsTheBaseElsewhere) {
  LedgerDevice a(1, kVault), b(2, kVault);
  for (int i = 1; i <= 3; ++i) a.append(i);
  auto view = a.store().contribution(a.id(), 3, all_keys());
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_EQ(view->batches, 3u);
  auto parts = a.store().seal_checkpoint(a.id(), 3, *view, test_ledger_key(), "ledger@0", a.signing_key());
  ASSERT_TRUE(parts.ok()) << parts.error().full();
  EXPECT_EQ(a.store().head(a.id()).base->seq, 3u);
  EXPECT_EQ(a.store().head(a.id()).base->head_hash, *a.store().head(a.id()).hash);

  // Another device checks the signature and takes it in as the base; its
  // head moves to the checkpoint and later batches chain from it.
  EXPECT_EQ(ingest(b, a, *parts), O::Adopted);
  const ledger::Head h = b.store().head(a.id());
  EXPECT_EQ(h.seq, 3u);
  EXPECT_EQ(h.base->key_id, "ledger@0");
  EXPECT_EQ(ingest(b, a, *parts), O::Known);
  EXPECT_EQ(b.take(a, a.append(4)), O::Adopted);
  EXPECT_EQ(b.store().head(a.id()).seq, 4u);

  auto held = b.store().checkpoint(a.id());
  ASSERT_TRUE(held.ok() && *held);
  auto opened = Checkpoint::open(**held, test_ledger_key());
  ASSERT_TRUE(opened.ok()) << opened.error().full();
  EXPECT_EQ(opened->view, *view);
  EXPECT_EQ(opened->hash, a.store().hash_at(a.id(), 3)->value());

  // The contribution of B's copy starts from the checkpoint and adds batch 4.
  auto contribution = b.store().contribution(a.id(), 4, all_keys());
  ASSERT_TRUE(contribution.ok()) << contribution.error().full();
  EXPECT_EQ(contribution->batches, 4u);
}

TEST(LedgerCheckpoint, AcceptRefusesWhatItCannotTrust) {
  LedgerDevice a(1, kVault), b(2, kVault);
  const auto parts = sealed_at(a, 5, 1);
  auto check = [&](std::vector<record::NamedPart> input, const record::RecordTrust& trust) {
    auto r = Checkpoint::accept(input, kVault, trust, test_ledger_key());
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error().full();
  };
  EXPECT_EQ(check({}, a.trust()), "a checkpoint without parts");
  EXPECT_TRUE(check({{"x", {1, 2, 3}}}, a.trust()).starts_with("checkpoint: ")) << check({{"x", {1, 2, 3}}}, a.trust());
  EXPECT_NE(check(named(parts), b.trust()), "");  // signed by another device than the trusted one
  auto damaged = named(parts);
  damaged[0].second[damaged[0].second.size() / 2] ^= 1;
  EXPECT_NE(check(damaged, a.trust()), "");
  auto other_vault = Checkpoint::accept(named(parts), id16(8), a.trust(), test_ledger_key());
  EXPECT_FALSE(other_vault.ok());

  // Bodies that are sealed and signed but wrong inside.
  auto seal_body = [&](const std::vector<uint8_t>& body) {
    Header h;
    h.key_id = "ledger@0";
    h.vault = kVault;
    h.device = a.id();
    h.seq = 5;
    h.kind = kCheckpointKind;
    auto sealed = envelope::seal_compressed(h, test_ledger_key(), *record::RecordWriter::compress(body), a.signing_key());
    EXPECT_TRUE(sealed.ok());
    return named(*sealed);
  };
  Checkpoint other;
  other.device = a.id();
  other.seq = 6;
  compact::Writer w;
  other.encode(w);
  EXPECT_NE(check(seal_body(w.view()), a.trust()).find("checkpoint body does not match its envelope"),
            std::string::npos);
  other.seq = 5;
  compact::Writer w2;
  other.encode(w2);
  w2.u8(0);
  w2.u8(0);
  EXPECT_EQ(check(seal_body(w2.view()), a.trust()), "2 bytes after the body");
}

TEST(LedgerCheckpoint, IngestOutcomes) {
  LedgerDevice a(1, kVault), b(2, kVault);
  // Nothing known of A yet: 65536 ahead is taken, 65537 only with its own batch.
  EXPECT_EQ(ingest(b, a, sealed_at(a, 65537, 1)), O::TooFar);
  EXPECT_EQ(b.store().head(a.id()), ledger::Head{});
  Checkpoint far;
  const auto far_parts = sealed_at(a, 65537, 1, &far);
  SignedRecord vouching;
  vouching.kind = kBatchKind;
  vouching.device = a.id();
  vouching.seq = 65537;
  vouching.hash = testing::h32(1);
  EXPECT_EQ(b.store().ingest_checkpoint(far_parts, far, &vouching).value(), O::Adopted);
  EXPECT_EQ(b.store().head(a.id()).seq, 65537u);

  LedgerDevice c(3, kVault);
  EXPECT_EQ(ingest(c, a, sealed_at(a, 65536, 1)), O::Adopted);
  // Another hash at the base's seq is a fork; an older checkpoint is known.
  EXPECT_EQ(ingest(c, a, sealed_at(a, 65536, 2)), O::Contradicts);
  EXPECT_TRUE(c.store().head(a.id()).forked);
  EXPECT_EQ(ingest(c, a, sealed_at(a, 10, 2)), O::Known);

  // Behind the head only the base moves, and the old base's parts go.
  LedgerDevice d(4, kVault);
  for (int i = 1; i <= 3; ++i) d.take(a, a.append(i));
  const ledger::Head before = d.store().head(a.id());
  Checkpoint at2;
  at2.device = a.id();
  at2.seq = 2;
  at2.hash = a.store().hash_at(a.id(), 2)->value();
  auto parts2 = at2.seal(kVault, test_ledger_key(), "ledger@0", a.signing_key());
  EXPECT_EQ(ingest(d, a, *parts2), O::Adopted);
  ledger::Head after = d.store().head(a.id());
  EXPECT_EQ(after.seq, before.seq);
  EXPECT_EQ(after.hash, before.hash);
  EXPECT_EQ(after.base->seq, 2u);
  // A checkpoint that disagrees with a batch held at its seq is a fork.
  LedgerDevice e(5, kVault);
  e.take(a, a.store().read_record(a.store().batch_path(a.id(), 1))->value());
  EXPECT_EQ(ingest(e, a, sealed_at(a, 1, 3)), O::Contradicts);
}

TEST(LedgerCheckpoint, LocalPartsAndSealingErrors) {
  LedgerDevice a(1, kVault);
  a.append();
  auto missing = a.store().seal_checkpoint(a.id(), 5, LedgerView{}, test_ledger_key(), "ledger@0", a.signing_key());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(), fmt::format("batch 5 of {} is missing", record::hex16(a.id())));

  // A base of three parts with part 1 gone.
  SignedRecord part = sealed_at(a, 40, 1).front();
  part.parts = 3;
  ledger::Head h = a.store().head(a.id());
  h.base = ledger::Base{40, "ledger@0", hex::encode(testing::h32(1))};
  a.store().set_head(a.id(), h);
  const auto& dir = a.store().dir();
  ASSERT_TRUE(LedgerStore::write_record(LedgerStore::checkpoint_path(dir, a.id(), 40, 2), part).ok());
  EXPECT_FALSE(a.store().checkpoint(a.id())->has_value());  // no part 0: none
  ASSERT_TRUE(LedgerStore::write_record(LedgerStore::checkpoint_path(dir, a.id(), 40, 0), part).ok());
  auto r = a.store().checkpoint(a.id());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), fmt::format("checkpoint 40 of {} misses part 1", record::hex16(a.id())));
  EXPECT_EQ(LedgerStore::checkpoint_path(dir, a.id(), 40, 2).filename(), "checkpoint-0000000000000040-0002.rec");

  // Below the base the contribution ignores the checkpoint and needs every batch.
  auto below = a.store().contribution(a.id(), 2, all_keys());
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().full(), fmt::format("batch 2 of {} is missing", record::hex16(a.id())));
  EXPECT_EQ(a.store().contribution(a.id(), 0, all_keys())->batches, 0u);
}

}  // namespace
}  // namespace brimlo::ledger3
