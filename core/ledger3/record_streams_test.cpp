#include "core/ledger3/record_streams.h"

#include <gtest/gtest.h>

#include "core/ledger3/view.h"
#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

using record::Kind;
using testing::id16;

const Id16 kFolder = id16(0xf0);
const Id16 kA = id16(0x0a);
const Id16 kB = id16(0x0b);

Hash32 hash(uint8_t b) {
  Hash32 h{};
  h.fill(b);
  return h;
}

Announcement ann(Kind kind, const Id16& scope, uint64_t seq, uint64_t base, uint8_t h) {
  return {static_cast<uint8_t>(kind), scope, seq, base, 1, hash(h), 100 * seq};
}

// The readers' questions answered from announcements taken in the way batches carry them.
TEST(RecordStreams, AnswersFromTheView) {
  LedgerView view;
  view.announce(kA, 3, ann(Kind::Manifest, kFolder, 1, 1, 1));
  view.announce(kA, 4, ann(Kind::Manifest, kFolder, 2, 1, 2));
  view.announce(kA, 5, ann(Kind::Manifest, kFolder, 3, 3, 3));
  view.announce(kA, 6, ann(Kind::Manifest, kFolder, 4, 3, 4));
  view.announce(kA, 7, ann(Kind::Manifest, kFolder, 4, 3, 9));  // the same seq, other content
  view.announce(kB, 2, ann(Kind::Manifest, kFolder, 1, 1, 5));
  view.announce(kB, 2, ann(Kind::Trash, kFolder, 1, 1, 6));
  view.forked.insert(kB);
  const RecordStreams streams(view);

  const auto manifests = streams.streams(Kind::Manifest);
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(manifests[0].device, kA);
  EXPECT_EQ(manifests[0].newest, 4u);
  EXPECT_EQ(manifests[0].base, 3u);
  EXPECT_TRUE(manifests[0].conflicts);
  EXPECT_EQ(manifests[1].device, kB);
  EXPECT_FALSE(manifests[1].conflicts);
  EXPECT_EQ(streams.streams(Kind::Trash).size(), 1u);
  EXPECT_TRUE(streams.streams(Kind::Snapshot).empty());
  EXPECT_TRUE(streams.forked_device(kB));
  EXPECT_FALSE(streams.forked_device(kA));

  // Records before the newest base are gone from the view; the rest keep their batch.
  const auto announced = streams.announced(Kind::Manifest, kFolder, kA);
  ASSERT_EQ(announced.size(), 2u);
  const record::Announcement& third = announced.at(3);
  EXPECT_EQ(third.base, 3u);
  EXPECT_EQ(third.hash, hash(3));
  EXPECT_EQ(third.bytes, 300u);
  EXPECT_EQ(third.batch, 5u);
  EXPECT_TRUE(streams.forked_at(Kind::Manifest, kFolder, kA, 4));
  EXPECT_FALSE(streams.forked_at(Kind::Manifest, kFolder, kA, 3));
  EXPECT_TRUE(streams.announced(Kind::Trash, kFolder, kA).empty());
}

TEST(RecordStreams, SnapshotsOfOneBackup) {
  const Id16 backup = id16(0xb1), other = id16(0xb2);
  LedgerView view;
  view.snapshots[{backup, kA, 2}] = {.taken = true, .taken_utc = 10, .expires_utc = 20, .files = 3, .bytes = 4};
  view.snapshots[{backup, kB, 1}] = {.taken = true, .expired = true};
  view.snapshots[{other, kA, 1}] = {.taken = true};
  view.backups_stopped.insert(other);
  const RecordStreams streams(view);

  const auto of_backup = streams.snapshots(backup);
  ASSERT_EQ(of_backup.size(), 2u);
  const auto& facts = of_backup.at({kA, 2});
  EXPECT_EQ(facts.taken_utc, 10);
  EXPECT_EQ(facts.expires_utc, 20);
  EXPECT_EQ(facts.files, 3u);
  EXPECT_EQ(facts.bytes, 4u);
  EXPECT_TRUE(of_backup.at({kB, 1}).expired);
  EXPECT_TRUE(streams.snapshot(backup, kA, 2).has_value());
  EXPECT_FALSE(streams.snapshot(backup, kA, 1).has_value());
  EXPECT_TRUE(streams.stopped(other));
  EXPECT_FALSE(streams.stopped(backup));
  // The newest taken, unexpired snapshot of a device that is not forked is kept.
  EXPECT_EQ(snapshot3::kept_newest(streams, backup), (snapshot3::SnapKey{kA, 2}));
}

}  // namespace
}  // namespace brimlo::ledger3
