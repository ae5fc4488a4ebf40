#include <gtest/gtest.h>

#include "core/ledger3/store.h"
#include "core/ledger3/view.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/ledger3_views.h"
#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

using namespace testing::view_ids;
using testing::id16;
using testing::LedgerDevice;
using testing::view_batch;

const Id16 kVault = id16(9);

PackStored stored(const std::string& storage, const Id16& folder, uint8_t cls = 1) {
  return {storage, kP, cls, folder, 1};
}

LedgerView shared(const std::vector<Batch>& batches, const Id16& folder = kF) {
  LedgerView v;
  for (const Batch& b : batches) v.apply_scoped_with(b, EventScope::shared_writer(folder), NoRoles{});
  return v;
}

class LedgerFinish : public ::testing::Test {
 protected:
  LedgerDevice dev{1, kVault};
  const LedgerStore& store() { return dev.store(); }
};

TEST_F(LedgerFinish, MemberStoresSetTheOriginAndOnlyTheirWritersMayDrop) {
  // B and C store through the folder's ledger, C with the greater stamp; A
  // drops without having stored, B drops its own store.
  const LedgerView raw = shared({view_batch(kB, 1, 2, {{stored("home", kF, 2)}}, 50),
                                 view_batch(kC, 1, 3, {{stored("cloud", kF, 4)}, {PackVerified{{"home", kP}}}}, 60),
                                 view_batch(kA, 1, 9, {{PackDropped{{"cloud", kP}}}}),
                                 view_batch(kB, 2, 5, {{PackDropped{{"home", kP}}}})});
  const LedgerView finished = store().finish(raw);
  EXPECT_TRUE(finished.finished);
  const PackRecord& p = *finished.packs.find(kP);
  EXPECT_FALSE(p.member_events);
  EXPECT_EQ(finished.pack_folder(kP), kF);
  EXPECT_EQ(finished.pack_writer(kP), kC);
  EXPECT_EQ(p.size_class, 4u);
  EXPECT_EQ(finished.events_refused, 1u);  // A's drop
  EXPECT_EQ(finished.holders(kP), std::vector<std::string>{"cloud"});
  EXPECT_TRUE(finished.dropped_from(kP, "home"));
  EXPECT_EQ(finished.copies(kP)[0].stored_utc, 60);
  // The raw view is left as it was, and finishing again changes nothing.
  EXPECT_TRUE(raw.packs.find(kP)->member_events);
  EXPECT_EQ(store().finish(finished), finished);

  // The same events reached through two merged views count once.
  LedgerView twice = raw;
  twice.merge(raw);
  LedgerView once = store().finish(twice);
  EXPECT_EQ(once.events_refused, 1u);
  once.batches = finished.batches;
  EXPECT_EQ(testing::canonical(once), testing::canonical(finished));
}

TEST_F(LedgerFinish, MemberEventsOfAnotherFolderThanTheOriginAreRefused) {
  LedgerView raw = shared({view_batch(kB, 1, 2, {{stored("home", kG)}, {PackVerified{{"home", kP}}}})}, kG);
  raw.apply_scoped_with(view_batch(kA, 1, 1, {{stored("cloud", kF)}}), EventScope::vault(), NoRoles{});
  const LedgerView finished = store().finish(raw);
  EXPECT_EQ(finished.pack_folder(kP), kF);
  EXPECT_EQ(finished.events_refused, 2u);
  EXPECT_EQ(finished.holders(kP), std::vector<std::string>{"cloud"});

  // Without member events only the flag changes; forked heads are added even
  // for devices whose batches were never applied.
  LedgerView plain;
  plain.apply_scoped_with(view_batch(kA, 1, 1, {{stored("cloud", kF)}}), EventScope::vault(), NoRoles{});
  ledger::Head h;
  h.forked = true;
  dev.store().set_head(kC, h);
  LedgerView f = store().finish(plain);
  EXPECT_EQ(f.forked, std::set<Id16>{kC});
  f.finished = false;
  f.forked.clear();
  EXPECT_EQ(f, plain);
}

TEST(LedgerApplyRecord, SkipsWhatTheViewHasOrMayNotOpen) {
  LedgerDevice a(1, kVault);
  const auto keys = [](const std::string&) { return std::optional<crypto::SecretKey>(testing::test_ledger_key().clone()); };
  const auto vault_scope = [](const Id16&, const std::string& k) { return EventScope::of_key_id(k); };
  const NoRoles roles;
  const SignedRecord rec = a.append();

  LedgerView v;
  store::apply_record(v, rec, {{a.id(), 1}}, keys, vault_scope, roles);
  EXPECT_EQ(v.batches, 0u);
  store::apply_record(v, rec, {}, [](const std::string&) { return std::optional<crypto::SecretKey>(); }, vault_scope,
                      roles);
  EXPECT_EQ(v.batches, 0u);
  // A folder ledger's key over a batch whose header scope is zero.
  const auto folder_scope = [](const Id16&, const std::string&) { return std::optional(EventScope::shared_writer(kF)); };
  store::apply_record(v, rec, {}, keys, folder_scope, roles);
  EXPECT_EQ(v.batches, 0u);
  store::apply_record(v, rec, {{a.id(), 0}}, keys, vault_scope, roles);
  EXPECT_EQ(v.batches, 1u);
  EXPECT_EQ(v.folders, std::set<Id16>{id16(7)});
}

}  // namespace
}  // namespace brimlo::ledger3
