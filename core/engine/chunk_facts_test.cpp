#include "core/engine/chunk_facts.h"

#include <gtest/gtest.h>

namespace brimlo::engine {
namespace {

using policy::ChunkCopy;
using storages3::copies::BlockCopy;
using storages3::copies::DiskCopy;

using Dir = StorageSpec::LocalDir;

BlockCopy at(std::string storage, int64_t stored_utc, int64_t verified_utc = 0) {
  BlockCopy c;
  c.storage = std::move(storage);
  c.stored_utc = stored_utc;
  c.verified_utc = verified_utc;
  c.verified = verified_utc != 0;
  return c;
}

const PoolCopiesFn kNoPools = [](std::string_view, std::string_view) { return std::nullopt; };

TEST(ChunkFacts, ContextFromConfiguredStorages) {
  std::vector<std::string> opened;
  const std::vector<StorageSpec> specs = {{Dir{.name = "d", .path = "/x"}},
                                          {StorageSpec::S3{.name = "s"}},
                                          {StorageSpec::Pool{.name = "p"}},
                                          {Dir{.name = "carry", .path = "/y", .carrier = true}},
                                          {StorageSpec::Rclone{.name = "archive", .cold = true, .place = "vault"}}};
  PolicyCtx ctx = policy_ctx_from(
      specs,
      [&](const StorageSpec& spec) {
        opened.push_back(spec.name());
        return spec.name() != "s";
      },
      [](const StorageSpec&) { return std::shared_ptr<PoolStorage>(); });
  EXPECT_EQ(opened, (std::vector<std::string>{"d", "s", "p", "archive"}));  // transferrers are never opened
  EXPECT_EQ(ctx.places, (std::map<std::string, PlaceOf>{{"archive", {"vault", true}},
                                                          {"d", {"home", false}},
                                                          {"p", {"home", false}},
                                                          {"s", {"cloud", false}}}));
  EXPECT_EQ(ctx.carriers, std::set<std::string>{"carry"});
  EXPECT_EQ(ctx.unopened, std::vector<std::string>{"s"});
  EXPECT_EQ(ctx.not_readable_now, (policy::Unreadable{{"vault", {"archive"}}}));
  EXPECT_TRUE(ctx.pools.empty());  // a pool that does not open is left out
}

TEST(ChunkFacts, PlacesOfPlainCopies) {
  PolicyCtx ctx;
  ctx.places = {{"d", {"home", false}}, {"s", {"cloud", false}}};
  ctx.carriers = {"carry", "replica:x"};
  auto facts = facts_from_copies(
      ctx, {at("carry", 5), at("d", 0, 70), at("gone", -3), at("replica:x", 40), at("s", 90)}, kNoPools);
  EXPECT_EQ(facts.copies, (std::vector<ChunkCopy>{{"d", "home", true, 70},
                                                  {"gone", "other", false, 0},
                                                  {"replica:x", "replica", false, 0},
                                                  {"s", "cloud", false, 0}}));
  EXPECT_EQ(facts.first_stored_utc, 40);  // the transferrer's earlier time, zero and negative ones do not count
  EXPECT_EQ(facts_from_copies(ctx, {at("carry", 5)}, kNoPools).first_stored_utc, 0);
}

TEST(ChunkFacts, PoolCopiesExpandPerDisk) {
  PolicyCtx ctx;
  ctx.places = {{"p", {"home", false}}};
  ctx.pools["p"] = nullptr;
  std::map<std::string, std::vector<DiskCopy>> disks = {
      {std::string(64, '1'), {{"A", "attic", 0, false}, {"B", "home", 30, true}, {"C", "office", 0, true}}},
      {std::string(64, '2'), {{"A", "attic", 20, false}}},
      {std::string(64, '3'), {}},
  };
  PoolCopiesFn lookup = [&](std::string_view, std::string_view pack) {
    return std::optional(disks.at(std::string(pack)));
  };
  auto copy_in = [](uint8_t pack, int64_t verified_utc) {
    BlockCopy c = at("p", 1, verified_utc);
    c.pack.fill(pack);
    return c;
  };
  auto first = facts_from_copies(ctx, {copy_in(0x11, 50)}, lookup);
  EXPECT_EQ(first.copies, (std::vector<ChunkCopy>{{"p:A", "attic", false, 0},
                                                  {"p", "home", true, 50},
                                                  {"p:C", "office", true, 50}}));
  auto second = facts_from_copies(ctx, {copy_in(0x22, 0)}, lookup);
  EXPECT_EQ(second.copies, (std::vector<ChunkCopy>{{"p:A", "attic", true, 20}}));
  auto none = facts_from_copies(ctx, {copy_in(0x33, 0)}, lookup);
  EXPECT_EQ(none.copies, (std::vector<ChunkCopy>{{"p:unknown disk", "home", false, 0}}));
  // The away disk is listed once however many blocks lie on it.
  EXPECT_EQ(ctx.not_readable_now,
            (policy::Unreadable{{"attic", {"p:A"}}, {"home", {"p:unknown disk"}}}));
}

}  // namespace
}  // namespace brimlo::engine
