#include "core/membership3/store_writer.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/memory_storage.h"
#include "tests/support/vault_builder.h"

namespace brimlo::membership3 {
namespace {

using record::KeyId;
using testing::blob;
using testing::FaultStorage;
using testing::MemoryStorage;
using testing::StorageOp;

std::shared_ptr<FaultStorage> faulty(std::string name) {
  return std::make_shared<FaultStorage>(std::make_shared<MemoryStorage>(std::move(name)));
}

std::optional<Error> fail_on(StorageOp op, StorageOp at) {
  if (op == at) return Error("unreachable");
  return std::nullopt;
}

bool warned(const testing::CapturedLog& log, const std::string& text) {
  auto lines = log.messages(log::Level::Warn);
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A writer with this device's mirror and outbox.
struct Local : testing::BlobWorld {
  MemoryStorage mirror{"records3"};
  MemoryStorage outbox{"this device"};

  Writer local_writer(std::vector<Storage*> storages, bool left_out = false) {
    Writer w = writer(std::move(storages));
    w.local = LocalStores{&mirror, &outbox, left_out};
    return w;
  }
  Result<uint64_t> write_local(std::vector<Storage*> storages, std::string_view text, bool left_out = false) {
    return local_writer(std::move(storages), left_out).write(keys, stream, std::nullopt, KeyId::registry(0), blob(text));
  }
};

TEST(MembershipWriter, NumbersFromEveryStorageTheMirrorAndTheOutbox) {
  Local w;
  auto a = faulty("a");
  MemoryStorage b("b");
  EXPECT_EQ(*w.local_writer({a.get(), &b}).next_seq(w.stream), 1u) << "an empty stream starts at 1";
  // A record that waits only in the outbox is never numbered over.
  ASSERT_TRUE(w.write_local({}, "waits").ok());
  EXPECT_EQ(*w.local_writer({&b}).next_seq(w.stream), 2u);

  w.write({&b}, blob("one"));
  w.write({&b}, blob("two"));
  a->set_fault([](StorageOp op, std::string_view) { return fail_on(op, StorageOp::ListAfter); });
  testing::CapturedLog log;
  EXPECT_EQ(*w.writer({a.get(), &b}).next_seq(w.stream), 3u);
  EXPECT_TRUE(warned(log, "request records not listed on a: unreachable"));

  auto none = w.writer({a.get()}).next_seq(w.stream);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full(), "no storage could be read to number the request record: unreachable");
  none = w.writer({}).next_seq(w.stream);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full(), "no storage could be read to number the request record: no storage");
}

TEST(MembershipWriter, ARecordWrittenWithNoStorageWaitsInTheOutboxUntilFlushed) {
  Local w;
  auto seq = w.write_local({}, "offline");
  ASSERT_TRUE(seq.ok()) << seq.error().full();
  EXPECT_EQ(*seq, 1u);
  EXPECT_EQ(w.mirror.size(), 1u);
  EXPECT_EQ(w.outbox.size(), 1u);

  MemoryStorage a("a");
  Storage* targets[] = {&a};
  auto flushed = flush_outbox_to(w.outbox, targets, false);
  ASSERT_TRUE(flushed.ok()) << flushed.error().full();
  EXPECT_EQ(*flushed, (OutboxFlush{1, 0, 0}));
  EXPECT_EQ(w.outbox.size(), 0u);
  EXPECT_EQ(w.mirror.size(), 1u) << "the mirror keeps its copy";
  record::RecordsRefused tally;
  EXPECT_EQ(w.read({&a}, tally)->size(), 1u);

  EXPECT_EQ(*flush_outbox_to(w.outbox, {}, false), (OutboxFlush{0, 0, 0}));
}

TEST(MembershipWriter, ARecordStaysInTheOutboxWhileAStorageIsLeftOutOrMissedIt) {
  Local w;
  MemoryStorage a("a");
  ASSERT_TRUE(w.write_local({&a}, "left out", /*left_out=*/true).ok());
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(w.outbox.size(), 1u) << "every opened storage took it, one was not opened";
  Storage* targets[] = {&a};
  EXPECT_EQ(*flush_outbox_to(w.outbox, targets, true), (OutboxFlush{0, 1, 0}));

  auto down = faulty("down");
  down->set_fault([](StorageOp op, std::string_view) { return fail_on(op, StorageOp::PutIfAbsent); });
  testing::CapturedLog log;
  ASSERT_TRUE(w.write_local({&a, down.get()}, "missed").ok());
  EXPECT_TRUE(warned(log, "request record not written to down (it waits on this device): unreachable"));
  EXPECT_EQ(*flush_outbox_to(w.outbox, targets, false), (OutboxFlush{2, 0, 0}));
}

TEST(MembershipWriter, ASharedStreamNeedsAStorageThatAnswersNow) {
  Local w;
  const StreamRef epochs{Kind::Epoch, {}, testing::BlobWorld::kWriter, {}, {}};
  auto r = w.local_writer({}).write(w.keys, epochs, 1, KeyId::epoch(1), blob("epoch"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(),
            "no storage took the epoch record: it needs a storage that answers now; try again when one is "
            "reachable: no storage");
  EXPECT_EQ(w.mirror.size() + w.outbox.size(), 0u);

  auto none = w.writer({}).write(w.keys, epochs, 1, KeyId::epoch(1), blob("epoch"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full(), "no storage to write the epoch record to");
}

TEST(MembershipWriter, ASharedRecordIsMirroredAndWaitsOnlyForAStorageThatMissedIt) {
  const StreamRef epochs{Kind::Epoch, {}, testing::BlobWorld::kWriter, {}, {}};
  for (bool one_down : {false, true}) {
    Local w;
    MemoryStorage a("a");
    auto down = faulty("down");
    down->set_fault([](StorageOp op, std::string_view) { return fail_on(op, StorageOp::PutIfAbsent); });
    std::vector<Storage*> storages{&a};
    if (one_down) storages.push_back(down.get());
    auto r = w.local_writer(storages).write(w.keys, epochs, 1, KeyId::epoch(1), blob("epoch"));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(w.mirror.size(), 1u);
    EXPECT_EQ(w.outbox.size(), one_down ? 1u : 0u);
  }
}

TEST(MembershipWriter, TheSecondWriterOfAVaultEpochIsToldItIsTaken) {
  testing::VaultBuilder v(2, 1);
  auto a = faulty("a");
  v.put_epochs({a.get()}, 0);
  const uint64_t puts = a->calls(StorageOp::PutIfAbsent);
  const StreamRef epochs{Kind::Epoch, {}, v.devices[1].id, {}, {}};
  auto r = v.writer(1, {a.get()}).write(v.ring(1), epochs, 1, KeyId::epoch(1), v.epoch_record(1, 1));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is_taken(r.error()));
  EXPECT_EQ(r.error().full(),
            "vault/epochs/0000000000000001-0000.rec is already on a: another device wrote it at the same time");
  EXPECT_EQ(a->calls(StorageOp::PutIfAbsent), puts + 1) << "no second attempt";
}

TEST(MembershipWriter, ANumberTakenOnAStorageIsRenumberedAtMostThreeTimes) {
  for (bool listing_recovers : {true, false}) {
    Local w;
    auto a = faulty("a");
    w.write({a.get()}, blob("from before"));  // number 1, not in the local stores
    int lists = 0;
    a->set_fault([&](StorageOp op, std::string_view) -> std::optional<Error> {
      if (op == StorageOp::ListAfter && (!listing_recovers || lists++ == 0)) return Error("unreachable");
      return std::nullopt;
    });
    const uint64_t puts = a->calls(StorageOp::PutIfAbsent);
    auto r = w.write_local({a.get()}, "new");
    if (listing_recovers) {
      ASSERT_TRUE(r.ok()) << r.error().full();
      EXPECT_EQ(*r, 2u);
      EXPECT_EQ(w.mirror.size(), 1u);
      EXPECT_EQ(w.outbox.size(), 0u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(is_taken(r.error())) << r.error().full();
      EXPECT_EQ(a->calls(StorageOp::PutIfAbsent), puts + 3);
      EXPECT_EQ(w.mirror.size() + w.outbox.size(), 0u) << "the local copies of a taken number are removed";
    }
  }
}

TEST(MembershipWriter, AFlushCountsSameBytesAsUploadedAndOtherBytesAsConflicting) {
  Local w;
  ASSERT_TRUE(w.write_local({}, "one").ok());
  ASSERT_TRUE(w.write_local({}, "two").ok());
  MemoryStorage a("a");
  const std::string one = *w.stream.part_name(1, 0);
  ASSERT_TRUE(a.put_if_absent(one, **w.outbox.get(one)).ok());
  w.write({&a}, blob("another two"), 2);

  testing::CapturedLog log;
  Storage* targets[] = {&a};
  EXPECT_EQ(*flush_outbox_to(w.outbox, targets, false), (OutboxFlush{1, 0, 1}));
  EXPECT_EQ(w.outbox.size(), 0u);
  const std::string two = *w.stream.part_name(2, 0);
  EXPECT_TRUE(warned(log, two.substr(0, two.rfind('-')) + " cannot be uploaded to a: it holds another record under that name"));
}

TEST(MembershipWriter, AFlushDoesNotRetryAStorageThatDidNotAnswer) {
  Local w;
  for (auto text : {"one", "two", "three"}) ASSERT_TRUE(w.write_local({}, text).ok());
  ASSERT_TRUE(w.outbox.put_if_absent("vault/notes.txt", std::vector<uint8_t>{1}).ok());
  auto down = faulty("down");
  down->set_fault([](StorageOp op, std::string_view) { return fail_on(op, StorageOp::PutIfAbsent); });
  MemoryStorage up("up");
  Storage* targets[] = {down.get(), &up};
  testing::CapturedLog log;
  EXPECT_EQ(*flush_outbox_to(w.outbox, targets, false), (OutboxFlush{0, 3, 0}));
  EXPECT_EQ(down->calls(StorageOp::PutIfAbsent), 1u);
  EXPECT_EQ(up.size(), 3u);
  EXPECT_TRUE(warned(log, "down did not answer; records wait on this device: unreachable"));
  auto keys = outbox_records(w.outbox);
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(keys->size(), 3u) << "only record names count";
}

TEST(MembershipNumbered, ListsEachDistinctRecordOfANumberOnce) {
  testing::VaultBuilder v(3, 1);
  MemoryStorage a("a"), b("b");
  v.put_epochs({&a, &b}, 0);
  const StreamRef epochs1{Kind::Epoch, {}, v.devices[1].id, {}, {}};
  MemoryStorage c("c");
  ASSERT_TRUE(v.writer(1, {&c}).write(v.ring(1), epochs1, 1, KeyId::epoch(1), v.epoch_record(1, 1)).ok());
  const StreamRef epochs2{Kind::Epoch, {}, v.devices[2].id, {}, {}};
  MemoryStorage d("d");
  ASSERT_TRUE(v.writer(2, {&d}).write(v.ring(2), epochs2, 1, KeyId::epoch(1), v.epoch_record(1, 2)).ok());

  KeyOf key_of = [&](const Id16& device) -> std::optional<crypto::VerifyingKey> {
    for (size_t i = 0; i < 2; ++i)  // device 2's key is not known
      if (v.devices[i].id == device) return v.devices[i].verifying_key();
    return std::nullopt;
  };
  Storage* all[] = {&a, &b, &c, &d};
  auto found = numbered(all, testing::VaultBuilder::kVault, Kind::Epoch, "vault/epochs/", key_of);
  ASSERT_TRUE(found.ok()) << found.error().full();
  ASSERT_EQ(found->size(), 1u);
  const auto& one = found->at(1);
  ASSERT_EQ(one.size(), 2u) << "a and b hold the same record; d's writer is unknown";
  EXPECT_EQ(one[0].device, v.devices[0].id);
  EXPECT_EQ(one[1].device, v.devices[1].id);
  EXPECT_EQ(one[1].parts.size(), 1u);

  auto down = faulty("down");
  down->set_fault([](StorageOp op, std::string_view) { return fail_on(op, StorageOp::List); });
  Storage* with_down[] = {&a, down.get()};
  EXPECT_FALSE(numbered(with_down, testing::VaultBuilder::kVault, Kind::Epoch, "vault/epochs/", key_of).ok());
}

}  // namespace
}  // namespace brimlo::membership3
