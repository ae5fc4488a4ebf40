#include "core/membership3/folders.h"

#include <gtest/gtest.h>

#include "core/record/signer.h"
#include "tests/support/record_fakes.h"

namespace brimlo::membership3 {
namespace {

using testing::id16;

const Id16 kCreator = id16(0x0c);
const Id16 kNonce = id16(0x4e);
const Id16 kFolder = folder_id(kCreator, kNonce);
const Id16 kEditor = id16(0x0e);
const Id16 kOther = id16(0x0f);

Stamp at(uint64_t counter, const Id16& device) { return Stamp{counter, device}; }

// A record of `writer`, stamped with its own device, in the folder's stream.
record::Record<FolderRecord> rec(const Id16& writer, uint64_t counter, std::string name = "Photos") {
  record::Record<FolderRecord> r;
  r.header.kind = Kind::Folder;
  r.header.scope = kFolder;
  r.header.device = writer;
  r.body.folder = kFolder;
  r.body.name = std::move(name);
  r.body.stamp = at(counter, writer);
  return r;
}

record::Record<FolderRecord> creating(const Id16& writer, uint64_t counter, std::string created = "1700000000") {
  auto r = rec(writer, counter);
  r.body.nonce = kNonce;
  r.body.settings["created_utc"] = std::move(created);
  r.body.participants.push_back({writer, Role::Owner, at(counter, writer)});
  return r;
}

std::string check_text(const FolderRecord& body, const record::RecordHeader& h) {
  auto st = body.check(h);
  return st.ok() ? "" : st.error().full();
}

TEST(FolderRecord, RoundTripsAndChecksInOrder) {
  auto good = creating(kCreator, 5);
  good.body.denied.push_back({kOther, at(5, kCreator)});
  MemberKeys mk;
  mk.signing_key = {1, 2, 3};
  mk.device = record::device_id_of(mk.signing_key);
  mk.name = "laptop";
  mk.kem_public = {4};
  mk.stamp = at(5, kCreator);
  good.body.keys.push_back(mk);
  good.body.removed = at(6, kCreator);
  compact::Writer w;
  good.body.encode(w);
  compact::Reader r(w.view());
  auto back = FolderRecord::decode(r);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_TRUE(r.done());
  EXPECT_EQ(back->settings, good.body.settings);
  EXPECT_EQ(back->keys, good.body.keys);
  EXPECT_EQ(back->removed, good.body.removed);
  EXPECT_EQ(check_text(*back, good.header), "");

  auto with = [&](auto change) {
    FolderRecord b = good.body;
    change(b);
    return b;
  };
  const std::vector<Participant> many(kMaxFolderEntries, Participant{kOther, Role::Viewer, at(5, kCreator)});
  struct Case {
    FolderRecord body;
    std::string error;
  };
  const std::vector<Case> cases{
      {with([](FolderRecord& b) { b.folder = id16(1); }), "folder id differs from the record's scope"},
      {with([](FolderRecord& b) { b.name = std::string(128, 'n'); }), ""},
      {with([](FolderRecord& b) { b.name = std::string(129, 'n'); }), "folder name longer than 128 bytes"},
      {with([&](FolderRecord& b) { b.participants.insert(b.participants.end(), many.begin(), many.end() - 1); }),
       ""},
      {with([&](FolderRecord& b) { b.participants.insert(b.participants.end(), many.begin(), many.end()); }),
       "too many entries"},
      {with([](FolderRecord& b) { b.settings["k"] = std::string(4097, 'v'); }), "settings too large"},
      {with([](FolderRecord& b) { b.settings[std::string(129, 'k')] = ""; }), "settings too large"},
      {with([](FolderRecord& b) { b.removed = at(6, kOther); }), "an entry carries another device's stamp"},
      {with([](FolderRecord& b) { b.keys[0].stamp = at(6, kOther); }), "an entry carries another device's stamp"},
      {with([](FolderRecord& b) { b.keys[0].name = std::string(129, 'n'); }), "a member entry is too large"},
      {with([](FolderRecord& b) { b.keys[0].device = id16(2); }), "a member's keys do not give its device id"},
      {with([](FolderRecord& b) { b.nonce = id16(3); }), "the creation nonce does not give the folder id"},
      {with([](FolderRecord& b) { b.participants[0].role = Role::Editor; }),
       "the creator does not list itself as owner"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(c.body, good.header), c.error) << c.error;
}

TEST(FolderState, SmallerCreatingStampWinsAndCreationTimeIsParsed) {
  auto later = creating(kOther, 9, "5");
  auto first = creating(kCreator, 3, "-42");
  auto state = FolderState::build_with({later, first}, {});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->creator, kCreator);
  EXPECT_EQ(state->created_utc, -42);
  EXPECT_EQ(state->id, kFolder);
  EXPECT_FALSE(FolderState::build_with({rec(kCreator, 1)}, {})) << "no creating record";

  for (const auto& [text, want] : std::vector<std::pair<std::string, int64_t>>{
           {"+17", 17}, {"12a4", 0}, {"", 0}, {"-", 0}, {"99999999999999999999", 0},
           {"-9223372036854775808", INT64_MIN}}) {
    EXPECT_EQ(FolderState::build_with({creating(kCreator, 1, text)}, {})->created_utc, want) << text;
  }
  auto no_key = creating(kCreator, 1);
  no_key.body.settings.clear();
  EXPECT_EQ(FolderState::build_with({no_key}, {})->created_utc, 0);
}

TEST(FolderState, OnlyOwnersChangeTheFolder) {
  auto create = creating(kCreator, 1);
  auto grant = rec(kCreator, 2);
  grant.body.participants.push_back({kEditor, Role::Editor, at(2, kCreator)});
  auto rename = rec(kEditor, 3, "Mine now");
  auto state = FolderState::build_with({rename, grant, create}, {});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->name, "Photos");
  EXPECT_EQ(state->skipped, 1u);
  EXPECT_EQ(state->role(kEditor), Role::Editor);
  EXPECT_EQ(state->max_counter, 2u);

  // The owner demotes itself; its later grant is no longer an owner's.
  auto demote = rec(kCreator, 3);
  demote.body.participants.push_back({kCreator, Role::Viewer, at(3, kCreator)});
  auto too_late = rec(kCreator, 4);
  too_late.body.participants.push_back({kOther, Role::Editor, at(4, kCreator)});
  state = FolderState::build_with({create, demote, too_late}, {});
  EXPECT_EQ(state->role(kCreator), Role::Viewer);
  EXPECT_EQ(state->role(kOther), std::nullopt);
  EXPECT_EQ(state->skipped, 2u) << "its rename and its grant";
  EXPECT_TRUE(state->owners().empty());
  const std::vector<std::pair<Stamp, std::optional<Role>>> history{
      {Stamp{}, Role::Owner}, {at(1, kCreator), Role::Owner}, {at(3, kCreator), Role::Viewer}};
  EXPECT_EQ(state->history.at(kCreator), history);
}

TEST(FolderState, RemainingDeviceTakesOverWhenEveryOwnerLeftTheVault) {
  auto create = creating(kCreator, 1);
  auto grant = rec(kCreator, 2);
  grant.body.participants.push_back({kEditor, Role::Editor, at(2, kCreator)});
  grant.body.participants.push_back({kOther, Role::Editor, at(2, kCreator)});
  auto take = [](const Id16& who) {
    auto r = rec(who, 5, "Taken");
    r.body.participants.push_back({who, Role::Owner, at(5, who)});
    return r;
  };
  auto then = rec(kEditor, 6, "Renamed");

  auto state = FolderState::build_with({create, grant, take(kEditor), then}, {kCreator});
  EXPECT_EQ(state->role(kEditor), Role::Owner);
  EXPECT_EQ(state->name, "Renamed");
  EXPECT_EQ(state->skipped, 1u) << "only the takeover record's own name entry came before its owner entry";

  state = FolderState::build_with({create, grant, take(kEditor)}, {kCreator, kEditor});
  EXPECT_EQ(state->role(kEditor), Role::Editor) << "a removed device cannot take over";
  state = FolderState::build_with({create, grant, take(kEditor)}, {});
  EXPECT_EQ(state->role(kEditor), Role::Editor) << "not while an owner remains";
}

TEST(FolderState, DenialAndParticipantOfOneStampFoldDenialFirst) {
  auto create = creating(kCreator, 1);
  auto both = rec(kCreator, 2);
  both.body.participants.push_back({kEditor, Role::Editor, at(2, kCreator)});
  both.body.denied.push_back({kEditor, at(2, kCreator)});
  auto state = FolderState::build_with({create, both}, {});
  EXPECT_EQ(state->role(kEditor), std::nullopt);
  ASSERT_EQ(state->history.at(kEditor).size(), 1u);
  EXPECT_EQ(state->history.at(kEditor)[0].second, std::nullopt);
  EXPECT_EQ(state->participants().size(), 1u);
}

FolderRegistry registry_of(std::vector<record::Record<FolderRecord>> records) {
  FolderRegistry reg;
  reg.folders.emplace(kFolder, *FolderState::build_with(records, {}));
  return reg;
}

TEST(FolderRegistry, AnswersRolesAtPositionsAndEpochs) {
  auto create = creating(kCreator, 1);
  auto grant = rec(kCreator, 10);
  grant.body.participants.push_back({kEditor, Role::Owner, at(10, kCreator)});
  auto demote = rec(kCreator, 20);
  demote.body.participants.push_back({kEditor, Role::Editor, at(20, kCreator)});
  demote.body.participants.push_back({kOther, Role::Viewer, at(20, kCreator)});
  FolderRegistry reg = registry_of({create, grant, demote});

  EXPECT_EQ(reg.role_at(kEditor, kFolder, 9).role, std::nullopt);
  EXPECT_EQ(reg.role_at(kEditor, kFolder, 15).role, Role::Owner);
  EXPECT_EQ(reg.role_at(kCreator, kFolder, 0).role, Role::Owner) << "through the seed entry";
  EXPECT_FALSE(reg.role_at(kEditor, id16(0x99), 15).known_folder);
  EXPECT_EQ(reg.writes_at(kEditor, kFolder, 9), ledger3::RoleAnswer::No);
  EXPECT_EQ(reg.writes_at(kEditor, kFolder, 25), ledger3::RoleAnswer::Yes);
  EXPECT_EQ(reg.writes_at(kOther, kFolder, 25), ledger3::RoleAnswer::No);
  EXPECT_EQ(reg.writes_at(kOther, id16(0x99), 25), ledger3::RoleAnswer::Unknown);

  EXPECT_EQ(reg.former_role(kEditor, kFolder), Role::Owner);
  EXPECT_EQ(reg.writer_role(kEditor, kFolder, 1), Role::Owner) << "a former owner";
  EXPECT_EQ(reg.writer_role(id16(0x77), kFolder, 1), std::nullopt);

  // With epochs: removed at epoch 3, it had no role from then on, but held its
  // former role at the epochs before.
  auto leave = rec(kCreator, 30);
  leave.body.denied.push_back({kOther, at(30, kCreator)});
  reg = registry_of({create, grant, demote, leave});
  FolderEpochRecord e3;
  e3.folder = kFolder;
  e3.epoch = 3;
  e3.removed.push_back({kOther, 0});
  reg.epochs[kFolder].records.emplace(3, e3);
  EXPECT_EQ(reg.role(kOther, kFolder, 2), Role::Viewer);
  EXPECT_EQ(reg.role(kOther, kFolder, 3), std::nullopt);
  EXPECT_EQ(reg.role(kEditor, kFolder, 3), Role::Editor);
  reg.epochs.clear();
  EXPECT_EQ(reg.role(kOther, kFolder, 2), std::nullopt) << "without epochs, the current role";
}

TEST(FolderRegistry, DisplayNamesAreDistinctIgnoringCase) {
  FolderRegistry reg;
  auto add = [&](uint8_t id, std::string name, int64_t created, bool removed = false) {
    FolderState s;
    s.id = id16(id);
    s.name = std::move(name);
    s.created_utc = created;
    if (removed) s.removed = Stamp{};
    reg.folders.emplace(s.id, s);
  };
  add(1, "PHOTOS", 30);
  add(2, "photos", 20);
  add(3, "Photos", 10);
  add(4, "Photos", 5, true);
  add(5, "ÉTÉ", 1);
  add(6, "été", 2);
  reg.dedupe_names();
  EXPECT_EQ(reg.folders.at(id16(3)).display_name, "Photos");
  EXPECT_EQ(reg.folders.at(id16(2)).display_name, "photos (2)");
  EXPECT_EQ(reg.folders.at(id16(1)).display_name, "PHOTOS (3)");
  EXPECT_EQ(reg.folders.at(id16(4)).display_name, "Photos");
  EXPECT_EQ(reg.folders.at(id16(6)).display_name, "été (2)");

  const std::set<Id16> excluded{id16(3)};
  reg.dedupe_names(&excluded);
  EXPECT_EQ(reg.folders.at(id16(2)).display_name, "photos");
  EXPECT_EQ(reg.folders.at(id16(1)).display_name, "PHOTOS (2)");
}

}  // namespace
}  // namespace brimlo::membership3
