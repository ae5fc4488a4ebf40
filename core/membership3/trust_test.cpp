#include "core/membership3/trust.h"

#include <gtest/gtest.h>

#include "core/record/signer.h"
#include "core/membership3/strongrooms.h"
#include "tests/support/memory_storage.h"
#include "tests/support/record_fakes.h"
#include "tests/support/vault_builder.h"

namespace brimlo::membership3 {
namespace {

using record::KeyId;
using testing::id16;

const Id16 kFolder = id16(0xf1);
const Id16 kOtherFolder = id16(0xf2);
const Id16 kZero = record::kZeroId;

// Vault devices 0 owner, 1 editor, 2 viewer, 3 without a role, 4 a former
// editor removed from the vault; member devices of another person as editor
// and viewer, and a stranger.
struct World {
  testing::VaultBuilder vault{5, 0};
  Id16 owner = vault.devices[0].id, editor = vault.devices[1].id, viewer = vault.devices[2].id,
       plain = vault.devices[3].id, removed = vault.devices[4].id;
  Id16 member_editor, member_viewer, stranger;
  std::set<Id16> removed_set{removed};
  FolderRegistry folders;
  MemberRegistry members;

  World() {
    auto member = [&](uint8_t seed, const Id16& folder) {
      MemberDevice m;
      m.signing_key = testing::test_signing_key(seed)->verifying_key().to_bytes();
      m.device = record::device_id_of(m.signing_key);
      m.folder = folder;
      EXPECT_TRUE(members.insert(m));
      return m.device;
    };
    member_editor = member(61, kFolder);
    member_viewer = member(62, kFolder);
    stranger = record::device_id_of(testing::test_signing_key(63)->verifying_key().to_bytes());
    FolderState s;
    s.id = kFolder;
    auto give = [&](const Id16& d, std::optional<Role> role, uint64_t counter) {
      s.roles[d] = {role, Stamp{counter, owner}};
      s.history[d].emplace_back(Stamp{counter, owner}, role);
    };
    give(owner, Role::Owner, 0);
    give(editor, Role::Editor, 1);
    give(viewer, Role::Viewer, 1);
    give(removed, Role::Editor, 1);
    give(removed, std::nullopt, 2);
    give(member_editor, Role::Editor, 1);
    give(member_viewer, Role::Viewer, 1);
    folders.folders.emplace(kFolder, s);
    vault.registry.cuts[removed] = {StreamCut{static_cast<uint8_t>(Kind::Folder), kFolder, 0, kZero, 7}};
  }
  Trust trust() const { return Trust(vault.registry, removed_set, &folders, &members); }
};

TEST(Trust, ClassifiesWriters) {
  World w;
  const Trust t = w.trust();
  EXPECT_EQ(t.writer_class(w.owner, kFolder, 0), WriterClass::OwnerDevice);
  EXPECT_EQ(t.writer_class(w.editor, kFolder, 0), WriterClass::EditorDevice);
  EXPECT_EQ(t.writer_class(w.viewer, kFolder, 0), WriterClass::ViewerDevice);
  EXPECT_EQ(t.writer_class(w.plain, kFolder, 0), WriterClass::PlainDevice);
  EXPECT_EQ(t.writer_class(w.removed, kFolder, 0), WriterClass::EditorDevice) << "by the role it held";
  EXPECT_EQ(t.writer_class(w.member_editor, kFolder, 0), WriterClass::MemberEditor);
  EXPECT_EQ(t.writer_class(w.member_viewer, kFolder, 0), WriterClass::MemberViewer);
  EXPECT_EQ(t.writer_class(w.member_editor, kOtherFolder, 0), WriterClass::Stranger);
  EXPECT_EQ(t.writer_class(w.stranger, kFolder, 0), WriterClass::Stranger);
  const Trust bare(w.vault.registry, w.removed_set);
  EXPECT_EQ(bare.writer_class(w.owner, kFolder, 0), WriterClass::PlainDevice);
  EXPECT_EQ(bare.writer_class(w.member_editor, kFolder, 0), WriterClass::Stranger);
}

TEST(Trust, WriterClassKindAndKeyIdTable) {
  World w;
  const Trust t = w.trust();
  const KeyId meta = KeyId::meta(kFolder, 1);
  const KeyId ledger = KeyId::share_ledger(kFolder, 1);
  const KeyId registry = KeyId::registry(1);
  struct Row {
    const char* who;
    Id16 device;
    Kind kind;
    Id16 scope;
    KeyId key;
    bool may_write;
    bool has_key;  // signer_key gives a key
  };
  const std::vector<Row> rows{
      {"owner manifest", w.owner, Kind::Manifest, kFolder, meta, true, true},
      {"owner manifest, not a meta key", w.owner, Kind::Manifest, kFolder, registry, false, true},
      {"editor block map", w.editor, Kind::BlockMap, kFolder, meta, true, true},
      {"viewer manifest", w.viewer, Kind::Manifest, kFolder, meta, false, true},
      {"viewer access", w.viewer, Kind::Access, kFolder, meta, true, true},
      {"viewer notes", w.viewer, Kind::Notes, kFolder, meta, false, true},
      {"viewer thumbs", w.viewer, Kind::Thumbs, kFolder, meta, false, true},
      {"plain trash", w.plain, Kind::Trash, kFolder, meta, false, true},
      {"plain folder", w.plain, Kind::Folder, kFolder, registry, true, true},
      {"editor strongroom", w.editor, Kind::Strongroom, kFolder, registry, false, true},
      {"owner strongroom", w.owner, Kind::Strongroom, kFolder, registry, true, true},
      {"owner strongroom, unknown folder", w.owner, Kind::Strongroom, kOtherFolder, registry, false, true},
      {"viewer request", w.viewer, Kind::Request, kFolder, registry, true, true},
      {"removed manifest", w.removed, Kind::Manifest, kFolder, meta, true, true},
      {"removed notes", w.removed, Kind::Notes, kFolder, meta, false, false},
      {"removed thumbs", w.removed, Kind::Thumbs, kFolder, meta, false, false},
      {"removed access", w.removed, Kind::Access, kFolder, meta, false, false},
      {"removed device record", w.removed, Kind::Device, kZero, registry, false, false},
      {"removed epoch record", w.removed, Kind::Epoch, kZero, KeyId::epoch(1), false, false},
      {"removed vault grant", w.removed, Kind::Grant, kZero, KeyId::kem(w.owner), false, false},
      {"removed folder grant", w.removed, Kind::Grant, kFolder, KeyId::kem(w.owner), true, true},
      {"removed snapshot, vault-wide", w.removed, Kind::Snapshot, kZero, registry, false, true},
      {"member editor manifest, meta", w.member_editor, Kind::Manifest, kFolder, meta, true, true},
      {"member editor manifest, share ledger", w.member_editor, Kind::Manifest, kFolder, ledger, true, true},
      {"member editor manifest, other folder's key", w.member_editor, Kind::Manifest, kFolder,
       KeyId::meta(kOtherFolder, 1), false, true},
      {"member editor batch", w.member_editor, Kind::Batch, kFolder, ledger, true, true},
      {"member editor folder record", w.member_editor, Kind::Folder, kFolder, registry, false, false},
      {"member viewer batch", w.member_viewer, Kind::Batch, kFolder, ledger, true, true},
      {"member viewer batch, meta key", w.member_viewer, Kind::Batch, kFolder, meta, false, true},
      {"member viewer manifest", w.member_viewer, Kind::Manifest, kFolder, ledger, false, true},
      {"member viewer access", w.member_viewer, Kind::Access, kFolder, meta, false, false},
      {"stranger batch", w.stranger, Kind::Batch, kFolder, ledger, false, false},
      {"kind out of range", w.owner, static_cast<Kind>(29), kFolder, meta, false, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(t.may_write(r.device, r.kind, r.scope, r.key), r.may_write) << r.who;
    EXPECT_EQ(t.signer_key(r.device, r.kind, r.scope).has_value(), r.has_key) << r.who;
  }
  EXPECT_TRUE(t.signer_key(w.member_editor, Kind::Manifest, kFolder)->to_bytes() ==
              testing::test_signing_key(61)->verifying_key().to_bytes());
}

TEST(Trust, RemovedDeviceRecordNumbersEndAtItsCutOff) {
  World w;
  const Trust t = w.trust();
  EXPECT_TRUE(t.seq_allowed(w.removed, Kind::Folder, kFolder, 7, std::nullopt, std::nullopt));
  EXPECT_FALSE(t.seq_allowed(w.removed, Kind::Folder, kFolder, 8, std::nullopt, std::nullopt));
  EXPECT_FALSE(t.seq_allowed(w.removed, Kind::Folder, kOtherFolder, 1, std::nullopt, std::nullopt))
      << "a stream without a cut-off";
  EXPECT_FALSE(t.seq_allowed(w.removed, Kind::Grant, kFolder, 1, 0, w.owner)) << "another recipient";
  EXPECT_TRUE(t.seq_allowed(w.removed, Kind::Manifest, kFolder, 1'000, std::nullopt, std::nullopt));
  EXPECT_TRUE(t.seq_allowed(w.owner, Kind::Folder, kFolder, 1'000, std::nullopt, std::nullopt));
  w.vault.registry.cuts.clear();
  const Trust no_list = w.trust();
  EXPECT_TRUE(no_list.seq_allowed(w.removed, Kind::Folder, kFolder, 1'000, std::nullopt, std::nullopt));
}

// Folder records and Strongroom records written to a storage and read back
// through the trust: the records fold, and only the owner's Strongroom counts.
TEST(Trust, ReadsFolderAndStrongroomRecordsOfPermittedWriters) {
  testing::VaultBuilder v(2, 0);
  testing::MemoryStorage s("s");
  const Id16 owner = v.devices[0].id, editor = v.devices[1].id;
  const Id16 folder = folder_id(owner, id16(0x33));
  auto write = [&](size_t d, Kind kind, const auto& body) {
    const StreamRef stream{kind, folder, v.devices[d].id, {}, {}};
    auto n = v.writer(d, {&s}).write(v.ring(d), stream, std::nullopt, KeyId::registry(0), body);
    ASSERT_TRUE(n.ok()) << n.error().full();
  };
  FolderRecord create;
  create.folder = folder;
  create.name = "Photos";
  create.stamp = Stamp{1, owner};
  create.nonce = id16(0x33);
  create.participants = {{owner, Role::Owner, Stamp{1, owner}}, {editor, Role::Editor, Stamp{1, owner}}};
  write(0, Kind::Folder, create);
  FolderRecord rename;
  rename.folder = folder;
  rename.name = "Editor's";
  rename.stamp = Stamp{2, editor};
  write(1, Kind::Folder, rename);

  Storage* storages[] = {&s};
  RecordsRefused tally;
  const std::set<Id16> none;
  const Trust plain(v.registry, none);
  auto reg = FolderRegistry::read_with(storages, testing::VaultBuilder::kVault, v.ring(0), plain, tally, none);
  ASSERT_TRUE(reg.ok()) << reg.error().full();
  ASSERT_NE(reg->get(folder), nullptr);
  EXPECT_EQ(reg->get(folder)->name, "Photos");
  EXPECT_EQ(reg->get(folder)->skipped, 1u);
  EXPECT_EQ(reg->get(folder)->role(editor), Role::Editor);

  auto room = [&](size_t d, uint64_t counter, std::string check) {
    StrongroomRecord r;
    r.folder = folder;
    r.wraps = {Wrap{"fido2", "c", "00", "ff", "", 0}};
    r.check_hex = std::move(check);
    r.updated_utc = 50;
    r.stamp = Stamp{counter, v.devices[d].id};
    return r;
  };
  write(0, Kind::Strongroom, room(0, 2, "newer"));
  write(0, Kind::Strongroom, room(0, 1, "older"));
  write(1, Kind::Strongroom, room(1, 9, "editor's"));
  const Trust judged(v.registry, none, &*reg);
  auto rooms = read_strongrooms(storages, testing::VaultBuilder::kVault, v.ring(0), judged, tally);
  ASSERT_TRUE(rooms.ok()) << rooms.error().full();
  ASSERT_EQ(rooms->size(), 1u);
  EXPECT_EQ(rooms->at(folder).check_hex, "newer") << "same time: the higher stamp counter";
  EXPECT_EQ(tally.by_kind["strongroom"], 1u) << "the editor's record is refused";
}

}  // namespace
}  // namespace brimlo::membership3
