#include "core/engine/deletion_guard.h"

#include <gtest/gtest.h>

namespace brimlo::engine {
namespace {

TEST(DeletionGuard, Rule) {
  struct Case {
    vault::DeletionGuard guard;
    uint64_t deletions, live;
    bool held;
  };
  const vault::DeletionGuard defaults;
  const std::vector<Case> cases = {
      {defaults, 101, 200, true},       {defaults, 100, 200, false},
      {defaults, 100, 150, false},      {defaults, 101, 150, true},
      {defaults, 1001, 100000, true},   {defaults, 1000, 100000, false},
      {defaults, 101, 0, true},         {defaults, 0, 0, false},
      {{true, 100, 0, 0}, 5000, 1, false}, {{true, 0, 0, 1000}, 1, 1000000, true},
      {{false, 0, 0, 1}, 50, 50, false},
      {{true, 50, 0, 0}, UINT64_MAX, UINT64_MAX, false},  // both products saturate
  };
  for (const Case& c : cases)
    EXPECT_EQ(guard_trips(c.guard, c.deletions, c.live), c.held) << c.deletions << " of " << c.live;
}

TEST(DeletionGuard, HoldsSortedPathsAndSaysSo) {
  FolderState state;
  for (auto p : {"a", "b", "c"}) state.files[p].path = p;
  state.files["gone"].deleted = true;
  auto held = local_hold({true, 0, 0, 0}, state, {"c", "a", "c"}, 77);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->paths, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(held->of_files, 3u);
  EXPECT_EQ(held->detected_utc, 77);
  EXPECT_FALSE(local_hold({}, state, {"a"}, 0));

  auto local = held_pause("Docs", "/d", *held, "");
  EXPECT_EQ(local.message,
            "folder Docs: 2 of 3 files were deleted at once on this device; the deletions are held and nothing is "
            "synced until you decide: `brimlo folder confirm-deletions Docs` deletes them on every device, `brimlo "
            "folder confirm-deletions Docs --discard` restores them");
  held->from_device = Id::from_text_unchecked("0123456789abcdef0123456789abcdef");
  auto remote = held_pause("Docs", "/d", *held, "device 01234567");
  EXPECT_EQ(remote.message,
            "folder Docs: device 01234567 deleted 2 of 3 files at once; nothing is deleted here and nothing is synced "
            "until you decide: `brimlo folder confirm-deletions Docs` deletes them here too, `brimlo folder "
            "confirm-deletions Docs --discard` keeps them and restores them on every device");
  const HeldSummary s = summarize_held(*held, "Laptop");
  EXPECT_EQ(json::compact(s.to_json()),
            R"({"origin":"remote","device":"Laptop","files":2,"of_files":3,"detected_utc":77,"sample":["a","c"]})");
}

}  // namespace
}  // namespace brimlo::engine
