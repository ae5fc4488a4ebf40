#include "core/membership3/store.h"

#include <gtest/gtest.h>

#include "core/membership3/store_writer.h"
#include "core/storage_local.h"
#include "tests/support/memory_storage.h"
#include "tests/support/record_fakes.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_builder.h"

namespace brimlo::membership3 {
namespace {

using record::KeyId;
using testing::BlobBody;
using testing::id16;

using testing::blob;
const Id16 kVault = testing::BlobWorld::kVault;

std::string text_of(const record::Record<BlobBody>& r) { return {r.body.bytes.begin(), r.body.bytes.end()}; }

// Request records of one writer on two local-dir storages.
struct Fixture : testing::BlobWorld {
  testing::TempDir dir_a, dir_b;
  std::unique_ptr<Storage> a = std::move(LocalDirStorage::make("a", dir_a.path())).value();
  std::unique_ptr<Storage> b = std::move(LocalDirStorage::make("b", dir_b.path())).value();
};

TEST(MembershipRead, CopiesOnTwoStoragesReadOnceAndForksBothInStorageOrder) {
  Fixture f;
  EXPECT_EQ(f.write({f.a.get(), f.b.get()}, blob("first")), 1u);
  // Number 2 holds different records on the two storages: a fork.
  EXPECT_EQ(f.write({f.b.get()}, blob("on b")), 2u);
  EXPECT_EQ(f.write({f.a.get()}, blob("on a"), 2), 2u);
  ASSERT_TRUE(f.b->put_if_absent("vault/requests/notes.txt", std::vector<uint8_t>{1}).ok());

  RecordsRefused tally;
  auto read = f.read({f.a.get(), f.b.get()}, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ(text_of((*read)[0]), "first");
  EXPECT_EQ(text_of((*read)[1]), "on a");
  EXPECT_EQ(text_of((*read)[2]), "on b");
  EXPECT_EQ((*read)[2].header.seq, 2u);
  EXPECT_TRUE(tally.names.empty()) << "names that are no record are not noted";

  read = f.read({}, tally);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty()) << "no storage, no records";
}

TEST(MembershipRead, APartMissingOnOneStorageIsTakenFromTheOther) {
  Fixture f;
  BlobBody big;
  big.bytes = testing::incompressible(34'000'000);  // two parts
  f.write({f.a.get(), f.b.get()}, big);
  const std::string part1 = *f.stream.part_name(1, 1);
  ASSERT_TRUE(f.a->remove(part1).ok());

  RecordsRefused tally;
  auto read = f.read({f.a.get(), f.b.get()}, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].header.part_count, 2);
  EXPECT_EQ((*read)[0].body.bytes.size(), big.bytes.size());
  EXPECT_TRUE(tally.names.empty()) << "an incomplete copy is not counted";
}

TEST(MembershipRead, RefusalsAreNotedAndTheReadGoesOn) {
  Fixture f;
  auto faulty = std::make_shared<testing::FaultStorage>(std::make_shared<testing::MemoryStorage>("m"));
  BlobBody spare = blob("spare");
  spare.extra = {1, 2, 3};
  f.write({faulty.get()}, blob("too large"));  // 1
  f.write({faulty.get()}, spare);              // 2
  f.write({faulty.get()}, blob("good"));       // 3
  f.write({faulty.get()}, blob("zero"), 0);    // never read
  const std::string too_large = *f.stream.part_name(1, 0);
  faulty->set_fault([&](testing::StorageOp op, std::string_view key) -> std::optional<Error> {
    if (op == testing::StorageOp::GetBounded && key == too_large) return storage::too_large(key, 1 << 26, 1 << 25);
    return std::nullopt;
  });

  RecordsRefused tally;
  auto read = f.read({faulty.get()}, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(text_of((*read)[0]), "good");
  EXPECT_EQ(tally.names, (std::set<std::string>{too_large, *f.stream.part_name(2, 0)}));
}

TEST(MembershipRead, OneStorageThatCannotListOrReadFailsTheWholeRead) {
  for (auto op : {testing::StorageOp::List, testing::StorageOp::ListAfter, testing::StorageOp::GetBounded}) {
    Fixture f;
    auto faulty = std::make_shared<testing::FaultStorage>(std::make_shared<testing::MemoryStorage>("m"));
    f.write({f.a.get(), faulty.get()}, blob("one"));
    faulty->set_fault([&](testing::StorageOp at, std::string_view) -> std::optional<Error> {
      if (at == op) return Error("the storage is down");
      return std::nullopt;
    });
    RecordsRefused tally;
    auto read = f.read({f.a.get(), faulty.get()}, tally);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().full(), "the storage is down");
  }
}

TEST(MembershipRead, AcceptNumberedGivesTheRecordOrNotesItsRefusal) {
  Fixture f;
  testing::MemoryStorage m;
  f.write({&m}, blob("x"));
  std::vector<NamedPart> parts;
  const std::string name = *f.stream.part_name(1, 0);
  parts.emplace_back(name, **m.get(name));

  RecordsRefused tally;
  auto ok = accept_numbered<BlobBody>(kVault, f.keys, f.trust, parts, tally);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(text_of(*ok), "x");

  f.trust.allow_write = false;
  EXPECT_FALSE(accept_numbered<BlobBody>(kVault, f.keys, f.trust, parts, tally).has_value());
  EXPECT_EQ(tally.names, std::set<std::string>{name});
  EXPECT_FALSE(accept_numbered<BlobBody>(kVault, f.keys, f.trust, {}, tally).has_value());
  EXPECT_EQ(tally.names.size(), 1u) << "no parts is not a refusal to count";
}

TEST(MembershipRead, StreamsAreFoundOncePerPrefixInOrder) {
  testing::MemoryStorage m;
  for (auto name : {"vault/requests/" + std::string(32, 'b') + "/" + std::string(32, '1') + "/0000000000000002-0000.rec",
                    "vault/requests/" + std::string(32, 'a') + "/" + std::string(32, '1') + "/0000000000000001-0000.rec",
                    "vault/requests/" + std::string(32, 'b') + "/" + std::string(32, '1') + "/0000000000000001-0000.rec",
                    std::string("vault/requests/not-a-record")})
    ASSERT_TRUE(m.put_if_absent(name, std::vector<uint8_t>{0}).ok());
  auto found = streams(m, Kind::Request, "vault/requests/");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].scope, id16(0xaa));
  EXPECT_EQ((*found)[1].scope, id16(0xbb));
  EXPECT_EQ((*found)[1].device, id16(0x11));
}

}  // namespace
}  // namespace brimlo::membership3
