#include "core/engine/records3_io.h"

#include <gtest/gtest.h>

#include <errno.h>

#include "core/engine/health_storage.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::records3_io {
namespace {

using record::Id16;
using record::Kind;
using record::NamedPart;
using record::StreamRef;
using testing::FaultStorage;
using testing::MemoryStorage;
using testing::StorageOp;

const Id16 kVault{0x11};
const Id16 kFolder{0xf0, 0x01};
const Id16 kDevice{0xd1};
const StreamRef kStream{Kind::Manifest, kFolder, kDevice, std::nullopt, std::nullopt};

StorageSpec local_spec(std::string name, bool cold = false, bool carrier = false) {
  return StorageSpec{StorageSpec::LocalDir{std::move(name), "/nowhere", cold, carrier, {}, {}}};
}

std::vector<NamedPart> parts_for(uint64_t seq, uint16_t count = 2) {
  std::vector<NamedPart> parts;
  for (uint16_t i = 0; i < count; ++i) parts.emplace_back(*kStream.part_name(seq, i), std::vector<uint8_t>{1, 2, 3});
  return parts;
}

Error timed_out() { return Error::os(ETIMEDOUT, "put"); }

// Storages as the engine opens them: behind the health layer.
class StreamsTest : public ::testing::Test {
 protected:
  StreamsTest() { std::filesystem::create_directories(home_.path() / "state"); }

  void add(const std::string& name, bool cold = false) {
    auto memory = std::make_shared<MemoryStorage>(name);
    auto fault = std::make_unique<FaultStorage>(memory);
    memory_[name] = memory;
    fault_[name] = fault.get();
    specs_.push_back(local_spec(name, cold));
    shared_.push_back(std::make_shared<HealthStorage>(std::move(fault), health_));
    open_ = handles(shared_.size());
  }
  // Handles on the first `n` storages added, or on the one at `only`.
  std::vector<OpenStorage> handles(size_t n, std::optional<size_t> only = std::nullopt) const {
    std::vector<OpenStorage> out;
    for (size_t i = 0; i < n; ++i)
      if (!only || *only == i) out.emplace_back(specs_[i], std::make_unique<SharedStorage>(shared_[i]));
    return out;
  }
  void down(const std::string& name) {
    fault_.at(name)->set_fault([](StorageOp, std::string_view) { return std::optional<Error>(timed_out()); });
  }
  Result<bool> put(uint64_t seq, bool include_cold = false) {
    return put_record_parts3(health_, configured(), open_, include_cold, kStream, seq, parts_for(seq));
  }
  ConfiguredStorages configured() const { return {specs_, drained_}; }

  testing::TempDir home_;
  Health health_{home_.path()};
  std::map<std::string, std::shared_ptr<MemoryStorage>> memory_;
  std::map<std::string, FaultStorage*> fault_;
  std::vector<StorageSpec> specs_;
  std::vector<std::shared_ptr<HealthStorage>> shared_;
  std::vector<OpenStorage> open_;
  std::set<std::string> drained_;
};

TEST(StreamKey, JoinsTheFiveParts) {
  EXPECT_EQ(stream_key(kStream), "1:f0010000000000000000000000000000:d1000000000000000000000000000000::");
  const StreamRef grant{Kind::Grant, kFolder, kDevice, 7, Id16{0xab}};
  EXPECT_EQ(stream_key(grant),
            "8:f0010000000000000000000000000000:d1000000000000000000000000000000:7:ab000000000000000000000000000000");
}

TEST(MembersBin, SixteenBytesOfHexOnly) {
  EXPECT_EQ(*bin("d1000000000000000000000000000000"), kDevice);
  for (std::string_view bad : {"d1", "zz000000000000000000000000000000", ""})
    EXPECT_EQ(bin(bad).error().message(), fmt::format("id {} is not 16 bytes of hex", bad));
}

TEST(StreamWriters, SortedWithoutRepeats) {
  const std::vector<Id16> ledger{Id16{3}, Id16{1}, Id16{3}};
  EXPECT_EQ(stream_writers(ledger, Id16{2}), (std::vector<Id16>{Id16{1}, Id16{2}, Id16{3}}));
  EXPECT_EQ(stream_writers(ledger, Id16{1}), (std::vector<Id16>{Id16{1}, Id16{3}}));
}

TEST_F(StreamsTest, EmptyStreamStartsAtOne) {
  add("a");
  add("b");
  EXPECT_EQ(*highest_seq3(health_, open_, kVault, kStream), 0u);
  const Publication p{health_, configured(), open_, false, kVault, [](uint64_t seq) { return parts_for(seq); }};
  EXPECT_EQ(*publish(p, kStream), 1u);
  EXPECT_EQ(*highest_seq3(health_, open_, kVault, kStream), 1u);
  EXPECT_EQ(memory_["b"]->size(), 2u);
}

TEST_F(StreamsTest, TakenOnTheFirstStorageThatAnswersWritesNothingElse) {
  add("a");
  add("b");
  down("a");
  ASSERT_TRUE(*memory_["b"]->put_if_absent(parts_for(5)[0].first, std::vector<uint8_t>{9}));
  EXPECT_FALSE(*put(5));
  EXPECT_EQ(memory_["b"]->size(), 1u);
  EXPECT_EQ(memory_["a"]->size(), 0u);
  EXPECT_TRUE(load_health_file(health_.path()).heal.empty()) << "nothing was published, nothing to heal";
}

// The record lands on the storages that answer; the one that was down gets
// every part queued, and the stream remembers the number it reached.
TEST_F(StreamsTest, DownStorageMissesTheRecord) {
  add("a");
  add("b");
  add("c");
  down("b");
  ASSERT_TRUE(*put(4));
  EXPECT_EQ(memory_["a"]->size(), 2u);
  EXPECT_EQ(memory_["c"]->size(), 2u);
  const HealthFile f = load_health_file(health_.path());
  EXPECT_EQ(f.heal.at("b"), (std::set<std::string>{parts_for(4)[0].first, parts_for(4)[1].first}));
  EXPECT_EQ(f.written.at(stream_key(kStream)), 4u);
  EXPECT_EQ(f.heal.size(), 1u);

  // Later, only the storage that missed the record can be reached: the number stays.
  fault_.at("b")->set_fault({});
  health_.clear_dead();
  Health fresh(home_.path());
  EXPECT_EQ(*highest_seq3(fresh, handles(3, 1), kVault, kStream), 4u);
}

TEST_F(StreamsTest, EveryStorageDown) {
  add("a");
  add("b");
  down("a");
  down("b");
  auto r = put(1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "put: Connection timed out") << "the last storage's own error";
  health_.clear_dead();
  auto h = highest_seq3(health_, open_, kVault, kStream);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().os_error(), ETIMEDOUT);

  const std::vector<OpenStorage> none;
  EXPECT_EQ(put_record_parts3(health_, configured(), none, false, kStream, 1, parts_for(1)).error().message(),
            "no storage to write the record to");
}

TEST_F(StreamsTest, OtherFailuresStopAtOnce) {
  add("a");
  add("b");
  add("c");
  fault_.at("b")->set_fault([](StorageOp, std::string_view) { return std::optional<Error>(Error::os(EACCES, "put")); });
  auto r = put(2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().os_error(), EACCES);
  EXPECT_EQ(memory_["a"]->size(), 2u) << "parts already written stay";
  EXPECT_EQ(memory_["c"]->size(), 0u);
  EXPECT_EQ(*highest_seq3(health_, handles(1), kVault, kStream), 2u);
  EXPECT_FALSE(highest_seq3(health_, open_, kVault, kStream).ok());
}

TEST_F(StreamsTest, StoragesLeftOutWhileDown) {
  add("up");
  add("gone");
  add("cold", /*cold=*/true);
  add("drained");
  specs_.push_back(local_spec("carrier", false, /*carrier=*/true));
  specs_.push_back(StorageSpec{StorageSpec::Pool{"pool"}});
  drained_.insert("drained");
  for (const auto* name : {"up", "gone", "cold", "drained", "carrier", "pool"}) (void)health_.failed(name, timed_out());
  const std::vector<OpenStorage> listed = handles(1);  // only "up" was opened
  EXPECT_EQ(down_storages_left_out(health_, configured(), listed, false),
            (std::vector<std::string>{"gone", "carrier"}));
  EXPECT_EQ(down_storages_left_out(health_, configured(), listed, true), (std::vector<std::string>{"gone", "cold"}));
  health_.clear_dead();
  EXPECT_TRUE(down_storages_left_out(health_, configured(), listed, true).empty()) << "storages that answer";

  // A storage left out of the write is owed the record as well.
  (void)health_.failed("gone", timed_out());
  ASSERT_TRUE(*put_record_parts3(health_, configured(), listed, false, kStream, 3, parts_for(3)));
  EXPECT_EQ(load_health_file(health_.path()).heal.at("gone").size(), 2u);
}

TEST_F(StreamsTest, TakenNumbersAreSkippedUpToEightTimes) {
  add("a");
  std::vector<uint64_t> sealed;
  Publication p{health_, configured(), open_, false, kVault, [&](uint64_t seq) {
                  sealed.push_back(seq);
                  return parts_for(seq);
                }};
  p.own_next = 3;
  // Another writer takes numbers 3 and 4 between our listing and our write.
  fault_.at("a")->set_fault([&](StorageOp op, std::string_view key) -> std::optional<Error> {
    if (op == StorageOp::PutIfAbsent && sealed.size() <= 2)
      (void)memory_["a"]->put_if_absent(key, std::vector<uint8_t>{0});
    return std::nullopt;
  });
  EXPECT_EQ(*publish(p, kStream), 5u);
  EXPECT_EQ(sealed, (std::vector<uint64_t>{3, 4, 5}));

  fault_.at("a")->set_fault([&](StorageOp op, std::string_view key) -> std::optional<Error> {
    if (op == StorageOp::PutIfAbsent) (void)memory_["a"]->put_if_absent(key, std::vector<uint8_t>{0});
    return std::nullopt;
  });
  sealed.clear();
  p.exhausted = "no free sequence number for the next snapshot";
  EXPECT_EQ(publish(p, kStream).error().message(), "no free sequence number for the next snapshot");
  EXPECT_EQ(sealed.size(), 8u);
  EXPECT_EQ(sealed.front(), 6u);
}

}  // namespace
}  // namespace brimlo::engine::records3_io
