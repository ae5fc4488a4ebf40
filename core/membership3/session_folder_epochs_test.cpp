#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/membership_pending.h"
#include "core/hex.h"
#include "core/membership3/session.h"
#include "tests/support/memory_storage.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using engine::membership::PendingFolderKey;
using testing::FaultStorage;
using testing::opened;
using testing::SessionWorld;
using testing::StorageOp;
using testing::VaultBuilder;

crypto::SecretKey recovery_key() { return crypto::SecretKey(std::array<uint8_t, 32>{9, 9, 9}); }

// Devices 0 to 3 belong to the vault, device 4 to another vault. Sessions use
// the first storage through a wrapper that tests can make fail, and keep
// their pending keys in `journal`.
struct EpochWorld {
  SessionWorld w{5, 1};
  std::shared_ptr<FaultStorage> fault =
      std::make_shared<FaultStorage>(std::shared_ptr<Storage>(&w.storage(), [](Storage*) {}));
  std::vector<PendingKey> journal;
  std::vector<std::string> puts;  // every object written through the wrapper, in order

  EpochWorld() {
    for (size_t i = 0; i < 4; ++i) w.put_devices(0, i);
    fault->set_fault([this](StorageOp op, std::string_view key) -> std::optional<Error> {
      if (op == StorageOp::PutIfAbsent) puts.emplace_back(key);
      return std::nullopt;
    });
  }
  Membership open(size_t d, uint32_t newest = 0) {
    auto m = opened(Membership::open_with_admins(VaultBuilder::kVault, {fault.get()}, w.v.devices[d].signing,
                                                 w.v.devices[d].decaps, SessionWorld::keys(0, newest), {}, {}));
    m.pending_hook = testing::journal_in(journal);
    return m;
  }
  std::vector<uint8_t> signing(size_t d) const { return w.v.devices.at(d).verifying_key().to_bytes(); }
  std::vector<uint8_t> kem(size_t d) const { return w.v.devices.at(d).decaps->public_key().to_bytes(); }
  // A folder of device 0 with the vault devices given as members.
  Id16 folder(Membership& owner, const std::vector<std::pair<size_t, Role>>& members) {
    const auto rk = recovery_key();
    auto f = owner.create_folder("Photos", {}, &rk);
    EXPECT_TRUE(f.ok()) << f.error().full();
    for (const auto& [d, role] : members) {
      auto added = owner.grant_to_joiner("device", signing(d), kem(d), {*f}, role);
      EXPECT_TRUE(added.ok()) << added.error().full();
    }
    return *f;
  }
  // The devices holding a grant of the folder's `epoch`.
  std::vector<Id16> grantees(const Id16& f, uint32_t epoch) const {
    std::vector<Id16> out;
    const auto names = w.storage().list(fmt::format("vault/grants/{}/{:010}/", hex::encode(f), epoch)).value();
    for (const auto& name : names) {
      auto parsed = record::RecordName::parse_as(Kind::Grant, name);
      if (parsed && parsed->part == 0) out.push_back(*parsed->recipient);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  std::vector<Id16> ids(std::vector<size_t> devices) const {
    std::vector<Id16> out;
    for (size_t d : devices) out.push_back(w.id(d));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(MembershipFolderEpochs, CreatingWritesRecordGrantEscrowThenANewEpochShutsOutARevokedMember) {
  EpochWorld x;
  auto owner = x.open(0);
  const Id16 f = x.folder(owner, {});
  std::vector<std::string> kinds;
  for (const auto& key : x.puts) {
    for (std::string_view k : {"vault/folders/", "vault/grants/", "vault/escrow/"})
      if (key.starts_with(k) && (kinds.empty() || kinds.back() != k)) kinds.emplace_back(k);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"vault/folders/", "vault/grants/", "vault/escrow/"}));

  for (const auto& [d, role] : std::vector<std::pair<size_t, Role>>{{1, Role::Editor}, {2, Role::Viewer}})
    ASSERT_TRUE(owner.grant_to_joiner("device", x.signing(d), x.kem(d), {f}, role).ok());
  auto friend_id = owner.add_member(f, "friend", x.signing(4), x.kem(4), Role::Viewer);
  ASSERT_TRUE(friend_id.ok()) << friend_id.error().full();
  EXPECT_EQ(x.grantees(f, 0), x.ids({0, 1, 2, 4}));

  // Device 2 leaves the vault; the caller names nobody, the start finds it.
  x.w.revoke(2, 0, 1, 77);
  owner = x.open(0, 1);
  bool record_before_journal = false;
  owner.pending_hook = [&, hook = owner.pending_hook](const PendingKey& e, bool add) {
    if (add) record_before_journal = !x.w.storage().list("vault/folder-epochs/").value().empty();
    return hook(e, add);
  };
  const auto rk = recovery_key();
  auto start = owner.start_folder_epoch_at(f, {}, &rk);
  ASSERT_TRUE(start.ok()) << start.error().full();
  EXPECT_FALSE(record_before_journal);
  EXPECT_TRUE(x.journal.empty());
  EXPECT_EQ(start->epoch, 1u);
  EXPECT_EQ(start->granted, (std::vector<Id16>{x.w.id(0), x.w.id(1), *friend_id}));
  EXPECT_TRUE(start->missing.empty());
  EXPECT_TRUE(start->escrowed);
  EXPECT_TRUE(start->keys.keys.at(1) == owner.granted.get(f)->keys.at(1));

  const FolderEpochRecord record = owner.folder_epochs(f).records.at(1);
  EXPECT_EQ(record.removed, (std::vector<Removed>{{x.w.id(2), 77}}));
  EXPECT_FALSE(owner.folders.get(f)->role(x.w.id(2)));
  EXPECT_EQ(x.grantees(f, 1), x.ids({0, 1, 4}));
  EXPECT_TRUE(x.open(1, 1).granted.holds(f, 1));
  EXPECT_TRUE(owner.missing_escrows().value().empty());

  // The next epoch has nobody left to remove and grants every member again.
  auto next = owner.start_folder_epoch_at(f, {}, nullptr);
  ASSERT_TRUE(next.ok()) << next.error().full();
  EXPECT_EQ(next->epoch, 2u);
  EXPECT_TRUE(owner.folder_epochs(f).records.at(2).removed.empty());
  EXPECT_EQ(x.grantees(f, 2), x.ids({0, 1, 4}));
  EXPECT_EQ(owner.missing_escrows().value(), (std::vector<MissingEscrow>{{"Photos", f, 2}}));
}

TEST(MembershipFolderEpochs, RefusalsComeBeforeAnythingIsWrittenOrJournalled) {
  EpochWorld x;
  auto owner = x.open(0);
  const Id16 f = x.folder(owner, {{1, Role::Editor}, {3, Role::Owner}});
  auto editor = x.open(1);
  // Device 3, an owner too, then starts epoch 1 and grants device 0 nothing yet;
  // only a session that read it knows.
  x.w.put_folder_epoch(3, f, 1, {{x.w.id(3), Role::Owner, {99, x.w.id(3)}}});
  auto newer = x.open(0);
  Id16 unknown{};
  unknown.fill(0x42);

  struct Case {
    Membership* session;
    Id16 folder;
    std::vector<Removed> removed;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&owner, f, {{x.w.id(1), 3}, {x.w.id(0), 4}}, "a device cannot remove itself from a folder"},
      {&editor, f, {}, "this device is not an owner of the folder"},
      {&owner, unknown, {}, "this device is not an owner of the folder"},
      {&newer, f, {}, "another owner started a newer epoch of this folder; sync, then try again"},
  };
  const auto before = x.w.storage().list("vault/").value();
  for (const auto& c : cases) {
    auto start = c.session->start_folder_epoch_at(c.folder, c.removed, nullptr);
    ASSERT_FALSE(start.ok()) << c.message;
    EXPECT_EQ(start.error().message(), c.message);
  }
  EXPECT_EQ(x.w.storage().list("vault/").value(), before);
  EXPECT_TRUE(x.journal.empty());
}

TEST(MembershipFolderEpochs, AMemberNoGrantCanReachIsMissingAndTheLastNumberIsNeverPassed) {
  EpochWorld x;
  // Device 4 takes part without a device record here or member keys in the folder.
  const Id16 f = x.w.put_folder(0, {{1, Role::Editor}, {4, Role::Viewer}});
  auto grant = [&](uint32_t epoch, std::vector<uint32_t> older) {
    GrantRecord g;
    g.folder = f;
    g.epoch = epoch;
    g.recipient = x.w.id(0);
    g.issuer = x.w.id(0);
    g.role = Role::Owner;
    g.key = VaultBuilder::folder_key(epoch);
    g.dedup_key = dedup_hash_key(VaultBuilder::folder_key(0), f);
    for (uint32_t e : older) g.older.emplace_back(e, VaultBuilder::folder_key(e));
    x.w.put_grant(0, g);
  };
  grant(0, {});
  auto owner = x.open(0);
  auto start = owner.start_folder_epoch_at(f, {}, nullptr);
  ASSERT_TRUE(start.ok()) << start.error().full();
  EXPECT_EQ(start->granted, (std::vector<Id16>{x.w.id(0), x.w.id(1)}));
  EXPECT_EQ(start->missing, (std::vector<Id16>{x.w.id(4)}));
  EXPECT_FALSE(start->escrowed);

  // A record numbered with the last value is adopted but never counted as listed.
  constexpr uint32_t kLast = UINT32_MAX;
  x.w.put_folder_epoch(0, f, kLast, {{x.w.id(0), Role::Owner, {70, x.w.id(0)}}});
  grant(kLast, {0});
  owner = x.open(0);
  ASSERT_EQ(owner.folder_epochs(f).current(), kLast);
  const auto before = x.w.storage().list("vault/").value();
  EXPECT_EQ(owner.start_folder_epoch_at(f, {}, nullptr).error().message(), "no folder epoch number is left");
  EXPECT_EQ(x.w.storage().list("vault/").value(), before);
  EXPECT_TRUE(x.journal.empty());
}

TEST(MembershipFolderEpochs, ATakenNumberIsRetriedOnlyWhileTheFolderMovesOn) {
  struct Case {
    bool grant_to_us;  // whether the other owner's epoch reaches device 0
    size_t placements;
  };
  for (const Case c : {Case{true, 4}, Case{false, 1}}) {
    EpochWorld x;
    auto owner = x.open(0);
    const Id16 f = x.folder(owner, {{3, Role::Owner}});
    // Device 3 takes every number just before device 0 places its record there.
    size_t placements = 0;
    x.fault->set_fault([&](StorageOp op, std::string_view key) -> std::optional<Error> {
      if (op != StorageOp::PutIfAbsent || !key.starts_with("vault/folder-epochs/")) return std::nullopt;
      const auto n = static_cast<uint32_t>(++placements);
      const std::vector<Participant> both = {{x.w.id(0), Role::Owner, {90 + n, x.w.id(3)}},
                                             {x.w.id(3), Role::Owner, {90 + n, x.w.id(3)}}};
      x.w.put_folder_epoch(3, f, n, both);
      if (c.grant_to_us) {
        GrantRecord g;
        g.folder = f;
        g.epoch = n;
        g.recipient = x.w.id(0);
        g.issuer = x.w.id(3);
        g.role = Role::Owner;
        g.key = VaultBuilder::folder_key(n);
        g.dedup_key = owner.granted.get(f)->dedup_key.clone();
        g.older.emplace_back(0, owner.granted.get(f)->keys.at(0).clone());
        for (uint32_t e = 1; e < n; ++e) g.older.emplace_back(e, VaultBuilder::folder_key(e));
        x.w.put_grant(3, g);
      }
      return std::nullopt;
    });
    auto start = owner.start_folder_epoch_at(f, {}, nullptr);
    ASSERT_FALSE(start.ok());
    EXPECT_TRUE(is_taken(start.error())) << start.error().full();
    EXPECT_EQ(placements, c.placements);
    EXPECT_TRUE(x.journal.empty()) << "a key that went nowhere leaves the journal";
    EXPECT_EQ(owner.folder_epochs(f).current(), c.grant_to_us ? 4u : 0u);
  }
}

TEST(MembershipFolderEpochs, AForkedEpochBlocksStartsUntilOneRecordIsKept) {
  SessionWorld w(4, 0, 2);
  w.put_devices(0);
  const Id16 f = w.put_folder(0, {{1, Role::Owner}});
  const std::vector<Participant> both = {{w.id(0), Role::Owner, {9, w.id(0)}}, {w.id(1), Role::Owner, {9, w.id(0)}}};
  w.put_folder_epoch(0, f, 1, both, &w.storage(0));
  w.put_folder_epoch(1, f, 1, both, &w.storage(1));
  auto m = opened(w.open(0, SessionWorld::keys(0, 0)));
  // A kept choice of a device that wrote no record of the epoch leaves it unresolved.
  m.folder_fork_choices[{f, 1}] = w.id(2);
  ASSERT_TRUE(m.refresh().ok());
  EXPECT_EQ(m.start_folder_epoch_at(f, {}, nullptr).error().message(),
            "two owners started folder epoch 1 at once; keep one first");

  EXPECT_EQ(m.resolve_folder_epoch(f, 1, w.id(3)).error().message(),
            "no record of folder epoch 1 was written by that device");
  EXPECT_EQ(m.resolve_folder_epoch(f, 2, w.id(1)).error().message(),
            "folder epoch 2 has no second record to choose from");
  EXPECT_EQ(m.folder_fork_choices.at({f, 1}), w.id(2));
  ASSERT_TRUE(m.resolve_folder_epoch(f, 1, w.id(1)).ok());
  EXPECT_EQ(m.folder_fork_choices.at({f, 1}), w.id(1));
  EXPECT_TRUE(m.folder_epochs(f).unresolved().empty());
}

}  // namespace
}  // namespace brimlo::membership3
