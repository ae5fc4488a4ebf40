#include "core/blockmap/shared_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/hex.h"
#include "tests/support/blockmap_fixtures.h"

namespace brimlo::blockmap {
namespace {

using namespace brimlo::testing::maps;

TEST(SharedMapTable, ThePackContextReadsWhileUpdatesReplaceTheFile) {
  TableDir d;
  auto shared = std::make_shared<SharedTable>(d.open());
  {
    auto w = shared->write();
    TableDir::apply(w.table, {update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(10, 0, 0)})})});
  }
  PackContext context;
  context.add_place_source(shared);
  const std::string object = hex::encode(h(10));
  const packs::PackLoc first{hex::encode(h(1)), 0, 100, 262144};

  std::atomic<uint64_t> misses{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        const auto locs = shared->places(object);
        if (locs.empty() || locs.front() != first || !shared->is_live(object, first)) ++misses;
      }
    });
  for (uint64_t seq = 2; seq <= 12; ++seq) {
    auto w = shared->write();
    TableDir::apply(w.table, {update(kA, {rec(kA, seq, 1, {{h(static_cast<uint8_t>(seq)), 0}},
                                              {entry(static_cast<uint8_t>(100 + seq), 0, 0)})})});
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(misses, 0u);
  EXPECT_EQ(shared->read().table.rows, 12u);
  EXPECT_EQ(context.candidates_where(object, true), std::vector<packs::PackLoc>{first});
}

}  // namespace
}  // namespace brimlo::blockmap
