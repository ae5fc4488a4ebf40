#include "core/storages3/aliases.h"

#include <gtest/gtest.h>

#include "tests/support/ledger3_views.h"

namespace brimlo::storages3::aliases {
namespace {

using namespace ledger3;
using namespace testing::view_ids;
using testing::id16;
using testing::view_batch;

const Id16 kMe = id16(0xEE);

LedgerView view_of(const std::vector<Batch>& batches) {
  LedgerView v;
  for (const Batch& b : batches) v.apply_scoped_with(b, EventScope::vault(), NoRoles{});
  return v;
}

// Storage names of the pack's places, in list order.
std::vector<std::string> place_names(const LedgerView& v) {
  std::vector<std::string> out;
  v.packs.find(kP)->places.for_each([&](const PlaceList::Entry& e) { out.push_back(*v.tables.storage_at(e.storage)); });
  return out;
}

TEST(StorageAliases, NothingToDoLeavesTheViewAsItIs) {
  const LedgerView v = view_of({view_batch(kA, 1, 1, {{PackStored{"n", kP, 1, kF, 1}}})});
  EXPECT_EQ(localize(v, {}), v);
  EXPECT_EQ(localize(v, {{id16(0x01), {{"n", "l"}}}}), v);
  // A known device's aliases name storages even when no place moves.
  const LedgerView named = localize(v, {{kA, {{"other", "l"}}}});
  EXPECT_TRUE(named.tables.find_storage("l"));
  EXPECT_EQ(place_names(named), std::vector<std::string>{"n"});
}

TEST(StorageAliases, PlacesMoveToTheNameOfTheFirstDecidingDevice) {
  struct Case {
    const char* what;
    std::vector<Event> a_events, b_events;
    Aliases aliases;
    std::string want;
  };
  const Event a_stores{PackStored{"n", kP, 1, kF, 1}}, b_verifies{PackVerified{{"n", kP}}};
  const Event a_drops{PackDropped{{"n", kP}}};
  const std::vector<Case> cases = {
      {"stored by A, verified by B", {a_stores}, {b_verifies}, {{kA, {{"n", "l1"}}}, {kB, {{"n", "l2"}}}}, "l1"},
      {"only B has an alias", {a_stores}, {b_verifies}, {{kB, {{"n", "l2"}}}}, "l2"},
      {"dropped by A, verified by B", {a_drops}, {b_verifies}, {{kA, {{"n", "l1"}}}, {kB, {{"n", "l2"}}}}, "l1"},
      {"no alias for the name", {a_stores}, {b_verifies}, {{kA, {{"m", "l1"}}}}, "n"},
  };
  for (const Case& c : cases) {
    // B is numbered first, so index order alone would pick it.
    const LedgerView v = view_of({view_batch(kB, 1, 1, c.b_events), view_batch(kA, 1, 1, c.a_events)});
    EXPECT_EQ(place_names(localize(v, c.aliases)), std::vector<std::string>{c.want}) << c.what;
  }
}

TEST(StorageAliases, PlacesThatMeetAreMergedAndSorted) {
  const LedgerView v = view_of({view_batch(kMe, 1, 7, {{PackStored{"zeta", kP, 1, kF, 1}}, {PackStored{"l", kP, 1, kF, 1}}}),
                                view_batch(kA, 1, 4, {{PackStored{"n", kP, 1, kF, 1}}}, 2000)});
  EXPECT_EQ(place_names(v), (std::vector<std::string>{"zeta", "l", "n"}));
  const LedgerView local = localize(v, {{kA, {{"n", "l"}}}});
  EXPECT_EQ(place_names(local), (std::vector<std::string>{"zeta", "l"}));  // by storage index
  const PackPlace& l = *local.packs.find(kP)->place(*local.tables.find_storage("l"));
  EXPECT_EQ(local.set_of(kP, *local.tables.find_storage("l"), kMarkStored, l.stored_by), (std::vector<Id16>{kA, kMe}));
  EXPECT_EQ(l.stored_at, 7u);
  EXPECT_EQ(l.stored_utc, 2000u);
  EXPECT_FALSE(local.is_held(kP, "n"));
}

TEST(StorageAliases, DevicesFrom64OnDecideAndMoveWithTheirMarks) {
  LedgerView v;
  for (int i = 0; i < 70; ++i) (void)v.tables.dev(id16(static_cast<uint8_t>(i)));
  // Index 3 only verified; index 70 (A) stored it.
  v.apply_scoped_with(view_batch(id16(3), 1, 1, {{PackVerified{{"n", kP}}}}), EventScope::vault(), NoRoles{});
  v.apply_scoped_with(view_batch(kA, 1, 2, {{PackStored{"n", kP, 1, kF, 1}}}), EventScope::vault(), NoRoles{});
  ASSERT_EQ(*v.tables.find_dev(kA), 70u);
  const uint16_t n = *v.tables.find_storage("n");
  const LedgerView local = localize(v, {{kA, {{"n", "l1"}}}, {id16(3), {{"n", "l2"}}}});
  const uint16_t l1 = *local.tables.find_storage("l1");
  EXPECT_EQ(place_names(local), std::vector<std::string>{"l1"});
  EXPECT_EQ(local.extra_marks, (ExtraMarks{{{kP, l1, kMarkStored}, {70}}}));
  EXPECT_FALSE(local.extra_marks.contains({kP, n, kMarkStored}));
  EXPECT_EQ(local.holders(kP), std::vector<std::string>{"l1"});
}

}  // namespace
}  // namespace brimlo::storages3::aliases
