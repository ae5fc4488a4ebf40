#include "core/pack_context.h"

#include <gtest/gtest.h>

#include <thread>

namespace brimlo {
namespace {

std::string name_of(char c) { return std::string(64, c); }

packs::PackLoc loc(char pack, uint64_t offset, uint64_t len = 10, uint64_t pack_len = 262144) {
  return {name_of(pack), offset, len, pack_len};
}

// A place source with fixed answers: each location and whether it is live.
class FixedSource final : public PlaceSource {
 public:
  std::map<std::string, std::vector<std::pair<packs::PackLoc, bool>>, std::less<>> places_of;

  std::vector<packs::PackLoc> places(std::string_view object) override {
    std::vector<packs::PackLoc> out;
    if (auto it = places_of.find(object); it != places_of.end())
      for (const auto& [l, live] : it->second) out.push_back(l);
    return out;
  }
  bool is_live(std::string_view object, const packs::PackLoc& l) override {
    for (const auto& [known, live] : places_of.at(std::string(object)))
      if (known == l) return live;
    return false;
  }
};

TEST(PackContext, LearnsWellFormedLocationsOnce) {
  PackContext ctx;
  ctx.learn("o", loc('a', 0));
  ctx.learn("o", loc('a', 0));
  ctx.learn("o", loc('a', 0, 10, 2097152));  // not a size class
  auto upper = loc('a', 20);
  upper.pack[5] = 'A';
  ctx.learn("o", upper);
  ctx.learn("o", loc('b', 0));
  EXPECT_EQ(ctx.candidates_where("o", false), (std::vector{loc('a', 0), loc('b', 0)}));
  EXPECT_TRUE(ctx.candidates_where("nobody", false).empty());
  EXPECT_TRUE(ctx.candidates_where("nobody", true).empty());
}

TEST(PackContext, LearnedFirstThenSourcesFilteredByLiveness) {
  PackContext ctx;
  auto first = std::make_shared<FixedSource>();
  auto second = std::make_shared<FixedSource>();
  first->places_of["o"] = {{loc('c', 0), true}, {loc('d', 0), false}, {loc('a', 0), false}, {loc('x', 0, 0), true}};
  second->places_of["o"] = {{loc('c', 0), true}, {loc('e', 0), true}};
  ctx.add_place_source(first);
  ctx.add_place_source(second);
  ctx.learn("o", loc('a', 0));
  // The learned place leads even though a source calls it dead; one already taken is not repeated.
  EXPECT_EQ(ctx.candidates_where("o", false), (std::vector{loc('a', 0), loc('c', 0), loc('d', 0), loc('e', 0)}));
  EXPECT_EQ(ctx.candidates_where("o", true), (std::vector{loc('a', 0), loc('c', 0), loc('e', 0)}));
}

TEST(PackContext, OneStatePerStorageName) {
  PackContext ctx;
  auto a = ctx.store_state("home");
  EXPECT_EQ(ctx.store_state("home"), a);
  EXPECT_NE(ctx.store_state("cloud"), a);
  EXPECT_FALSE(a->listed_at);
  EXPECT_TRUE(a->known.empty() && a->new_packs.empty());
}

TEST(PackContext, ManyThreadsLearnAndAsk) {
  PackContext ctx;
  auto source = std::make_shared<FixedSource>();
  source->places_of["shared"] = {{loc('f', 0), true}};
  ctx.add_place_source(source);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&ctx, t] {
      for (uint64_t i = 0; i < 200; ++i) {
        ctx.learn("shared", loc('a', i * 10));
        ctx.learn("own" + std::to_string(t), loc('b', i * 10));
        EXPECT_FALSE(ctx.candidates_where("shared", true).empty());
        ctx.store_state(i % 2 ? "x" : "y");
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ctx.candidates_where("shared", false).size(), 201u);
  size_t objects = 0;
  ctx.for_each_learned([&](const std::string&, const std::vector<packs::PackLoc>& locs) {
    ++objects;
    EXPECT_GE(locs.size(), 200u);
  });
  EXPECT_EQ(objects, 5u);
}

}  // namespace
}  // namespace brimlo
