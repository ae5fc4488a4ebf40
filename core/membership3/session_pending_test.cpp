#include <memory>

#include <gtest/gtest.h>

#include "core/engine/membership_pending.h"
#include "core/hex.h"
#include "core/membership3/session.h"
#include "tests/support/memory_storage.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using engine::membership::PendingFolderKey;
using engine::membership::PendingVaultKey;
using testing::FaultStorage;
using testing::opened;
using testing::SessionWorld;
using testing::StorageOp;
using testing::VaultBuilder;

// Devices 0 to 3 of one vault; sessions reach the first storage through a
// wrapper that can fail.
struct PendingWorld {
  SessionWorld w{4, 1};
  std::shared_ptr<FaultStorage> fault =
      std::make_shared<FaultStorage>(std::shared_ptr<Storage>(&w.storage(), [](Storage*) {}));
  std::vector<PendingKey> journal;

  PendingWorld() { w.put_devices(0); }
  Membership open(size_t d) {
    auto m = opened(Membership::open_with_admins(VaultBuilder::kVault, {fault.get()}, w.v.devices[d].signing,
                                                 w.v.devices[d].decaps, SessionWorld::keys(0, 0), {}, {}));
    m.pending_hook = testing::journal_in(journal);
    return m;
  }
  // A folder of device 0 shared with device 1 (editor) and device 3 (viewer).
  Id16 folder(Membership& owner) {
    auto f = owner.create_folder("Photos", {});
    EXPECT_TRUE(f.ok()) << f.error().full();
    for (const auto& [d, role] : std::vector<std::pair<size_t, Role>>{{1, Role::Editor}, {3, Role::Viewer}}) {
      const auto& dev = w.v.devices.at(d);
      auto added = owner.grant_to_joiner("device", dev.verifying_key().to_bytes(), dev.decaps->public_key().to_bytes(),
                                         {*f}, role);
      EXPECT_TRUE(added.ok()) << added.error().full();
    }
    return *f;
  }
  size_t objects(std::string_view prefix) const { return w.storage().list(prefix).value().size(); }
};

PendingKey folder_entry(const Id16& folder, uint32_t epoch, const crypto::SecretKey& k11) {
  return PendingFolderKey{folder, epoch, crypto::SecretKey::generate(), k11.clone()};
}

TEST(MembershipPendingKeys, AFolderEpochInterruptedAfterItsRecordIsFinishedWithOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    size_t writes_after_record;  // the storage takes this many more objects, then fails
    size_t folder_records_written_on_resume;
  };
  for (const Case c : {Case{"nothing after the record", 0, 1}, Case{"own grant and folder record", 2, 0}}) {
    SCOPED_TRACE(c.name);
    PendingWorld x;
    auto owner = x.open(0);
    const Id16 f = x.folder(owner);
    std::optional<size_t> taken;
    x.fault->set_fault([&](StorageOp op, std::string_view key) -> std::optional<Error> {
      if (op != StorageOp::PutIfAbsent) return std::nullopt;
      if (key.starts_with("vault/folder-epochs/")) {
        taken = 0;
      } else if (taken && ++*taken > c.writes_after_record) {
        return Error("the disk is full");
      }
      return std::nullopt;
    });
    auto start = owner.start_folder_epoch_at(f, {{x.w.id(3), 12}}, nullptr);
    ASSERT_FALSE(start.ok());
    EXPECT_NE(start.error().full().find("the disk is full"), std::string::npos) << start.error().full();
    ASSERT_EQ(x.journal.size(), 1u) << "the key stays journalled";
    EXPECT_FALSE(x.open(1).granted.holds(f, 1));

    x.fault->set_fault({});
    const size_t folder_records = x.objects("vault/folders/");
    auto resumed = x.open(0);
    auto done = resumed.resume_pending(x.journal);
    ASSERT_TRUE(done.ok()) << done.error().full();
    ASSERT_EQ(done->size(), 1u);
    EXPECT_TRUE(done->front() == x.journal.front());
    EXPECT_EQ(x.objects("vault/folders/"), folder_records + c.folder_records_written_on_resume);
    EXPECT_TRUE(x.open(1).granted.holds(f, 1));
    EXPECT_FALSE(x.open(3).granted.holds(f, 1));
    EXPECT_FALSE(resumed.folders.get(f)->role(x.w.id(3)));
    // One grant each for the owner and the editor, however far the start came.
    const auto grants = x.w.storage().list("vault/grants/" + hex::encode(f) + "/0000000001/").value();
    EXPECT_EQ(grants.size(), 2u);
    // Resumption writes no escrow: the epoch is reported missing one.
    EXPECT_EQ(resumed.missing_escrows().value(),
              (std::vector<MissingEscrow>{{"Photos", f, 0}, {"Photos", f, 1}}));

    // Resuming again finds nothing left to write.
    const auto everything = x.w.storage().list("vault/").value();
    auto again = x.open(0).resume_pending(x.journal);
    ASSERT_TRUE(again.ok()) << again.error().full();
    EXPECT_EQ(again->size(), 1u);
    EXPECT_EQ(x.w.storage().list("vault/").value(), everything);
  }
}

TEST(MembershipPendingKeys, EntriesThatCannotBeFinishedAreDoneAndUnwrittenOnesStay) {
  PendingWorld x;
  auto owner = x.open(0);
  const Id16 f = x.folder(owner);
  const crypto::SecretKey& k11 = owner.granted.get(f)->dedup_key;
  // Device 0 made device 1 an editor only; device 1's record of epoch 1 is another owner's number.
  x.w.put_folder_epoch(1, f, 1, {{x.w.id(1), Role::Owner, {50, x.w.id(1)}}});
  Id16 unknown{};
  unknown.fill(0x24);

  struct Case {
    const char* name;
    PendingKey entry;
    bool done;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown folder", folder_entry(unknown, 1, k11), true});
  cases.push_back({"another key held for the number", folder_entry(f, 0, k11), true});
  cases.push_back({"another device's record holds the number", folder_entry(f, 1, k11), true});
  cases.push_back({"record on no storage", folder_entry(f, 2, k11), false});
  cases.push_back({"vault epoch never written", PendingVaultKey{5, crypto::SecretKey::generate(), {}, false, {}}, false});
  const auto everything = x.w.storage().list("vault/").value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PendingKey> one;
    one.push_back(engine::membership::clone(c.entry));
    auto done = x.open(0).resume_pending(one);
    ASSERT_TRUE(done.ok()) << done.error().full();
    EXPECT_EQ(done->size(), c.done ? 1u : 0u);
  }
  EXPECT_EQ(x.w.storage().list("vault/").value(), everything);

  // An error on a later entry reports none, not even those done before it.
  x.fault->set_fault([](StorageOp op, std::string_view key) -> std::optional<Error> {
    if ((op == StorageOp::List || op == StorageOp::ListAfter) && key.starts_with("vault/folder-epochs/"))
      return Error("offline");
    return std::nullopt;
  });
  std::vector<PendingKey> both;
  both.push_back(folder_entry(unknown, 1, k11));
  both.push_back(folder_entry(f, 2, k11));
  auto failed = owner.resume_pending(both);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full(), "offline");
}

TEST(MembershipPendingKeys, AVaultEpochStartedHereGetsItsGrantsAndRevocations) {
  PendingWorld x;
  auto epoch = x.w.v.epoch_record(1, 0);
  epoch.devices = {x.w.id(0), x.w.id(1), x.w.id(3)};
  epoch.removed = {x.w.id(2)};
  x.w.put_epoch(0, epoch);
  const DeviceCuts cuts = {{x.w.id(2), {StreamCut{15, x.w.id(2), 0, {}, 40}}}};
  const PendingKey entry = PendingVaultKey{1, VaultBuilder::vault_key(1), {{x.w.id(2), 50}}, true, cuts};

  struct Revoked {
    Id16 device;
    uint64_t cutoff;
    bool wipe;
    uint32_t epoch;
    std::optional<std::vector<StreamCut>> cuts;
  };
  std::vector<Revoked> revoked;
  auto m = x.open(0);
  m.revocation_writer = [&](const Id16& d, uint64_t cutoff, bool wipe, uint32_t e,
                            std::optional<std::vector<StreamCut>> c) -> Status {
    revoked.push_back({d, cutoff, wipe, e, std::move(c)});
    return {};
  };
  std::vector<PendingKey> entries;
  entries.push_back(engine::membership::clone(entry));
  auto done = m.resume_pending(entries);
  ASSERT_TRUE(done.ok()) << done.error().full();
  EXPECT_EQ(done->size(), 1u);
  EXPECT_TRUE(*m.vault_keys.get(1) == VaultBuilder::vault_key(1));
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].device, x.w.id(2));
  EXPECT_EQ(revoked[0].cutoff, 50u);
  EXPECT_TRUE(revoked[0].wipe);
  EXPECT_EQ(revoked[0].epoch, 1u);
  EXPECT_EQ(revoked[0].cuts, cuts.front().second);
  // A staying device finds its grant of the new key.
  EXPECT_TRUE(x.open(1).vault_keys.get(1));

  // Another device's record under the number: nothing is written for it.
  PendingWorld y;
  y.w.put_epoch(1, y.w.v.epoch_record(1, 1));
  auto other = y.open(0);
  other.revocation_writer = m.revocation_writer;
  const auto before = y.w.storage().list("vault/").value();
  auto theirs = other.resume_pending(entries);
  ASSERT_TRUE(theirs.ok()) << theirs.error().full();
  EXPECT_EQ(theirs->size(), 1u);
  EXPECT_EQ(y.w.storage().list("vault/").value(), before);
  EXPECT_EQ(revoked.size(), 1u);
}

}  // namespace
}  // namespace brimlo::membership3
