#include "core/ledger3/scope.h"

#include <gtest/gtest.h>

#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

using testing::id16;

TEST(EventScope, KeyIdForms) {
  const Id16 folder = *record::parse_id16("00112233445566778899aabbccddeeff");
  const std::vector<std::pair<std::string, std::optional<EventScope>>> cases = {
      {"ledger@0", EventScope::vault()},
      {"ledger@4294967295", EventScope::vault()},
      {"ledger@9999999999", EventScope::vault()},
      {"ledger@", std::nullopt},
      {"ledger@12345678901", std::nullopt},
      {"ledger@1a", std::nullopt},
      {"ledger@-1", std::nullopt},
      {"replica", EventScope::replica()},
      {"replica1", std::nullopt},
      {"Replica", std::nullopt},
      {"share-ledger:00112233445566778899aabbccddeeff@3", EventScope::shared_writer(folder)},
      {"share-ledger:00112233445566778899AABBCCDDEEFF@3", EventScope::shared_writer(folder)},
      {"share-ledger:00000000000000000000000000000000@3", std::nullopt},
      {"share-ledger:0112233445566778899aabbccddeeff@3", std::nullopt},
      {"share-ledger:000112233445566778899aabbccddeeff@3", std::nullopt},
      {"share-ledger:00112233445566778899aabbccddeeff@", std::nullopt},
      {"share-ledger:00112233445566778899aabbccddeeff@12345678901", std::nullopt},
      {"share-ledger:00112233445566778899aabbccddeeff", std::nullopt},
      {"share-ledger:00112233445566778899aabbccddeefg@1", std::nullopt},
      {"epoch@1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(EventScope::of_key_id(text), want) << text;
}

TEST(EventScope, VerdictTable) {
  const Id16 f = id16(7), g = id16(8);
  using V = ScopeVerdict;
  const auto A = V::Apply, R = V::Refuse;
  struct Row {
    Event event;
    V vault, replica, writer, viewer, own;
  };
  const Hash32 pack{1};
  const std::vector<Row> rows = {
      {{DeviceEnrolled{"d"}}, A, A, A, A, A},
      {{FolderAdded{f}}, A, R, R, R, R},
      {{PackStored{"s", pack, 1, f, 3}}, A, R, V::MarkStored, R, A},
      {{PackStored{"s", pack, 1, g, 3}}, A, R, R, R, A},
      {{PackStored{"s", pack, 1, Id16{}, 0}}, A, A, R, R, A},
      {{PackStored{"s", pack, 1, Id16{}, 1}}, A, R, R, R, A},
      {{PackVerified{{"s", pack}}}, A, A, V::MarkVerified, V::MarkVerified, A},
      {{PackDropped{{"s", pack}}}, A, R, V::MarkDropped, R, A},
      {{RecordPublished{{1, f, 1, 1, 1, {}, 0}}}, A, R, A, R, A},
      {{RecordPublished{{3, f, 1, 1, 1, {}, 0}}}, A, R, A, R, A},
      {{RecordPublished{{4, f, 1, 1, 1, {}, 0}}}, A, R, R, R, A},
      {{RecordPublished{{1, g, 1, 1, 1, {}, 0}}}, A, R, R, R, R},
      {{RecordPublished{{1, Id16{}, 1, 1, 1, {}, 0}}}, A, R, R, R, R},
      {{StorageRetired{"s"}}, A, R, R, R, R},
      {{SnapshotTaken{f, 1, 0, 0, 0, 0}}, A, R, R, R, R},
      {{SnapshotExpired{f, g, 1}}, A, R, R, R, R},
      {{BackupStopped{f}}, A, R, R, R, R},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(allows(EventScope::vault(), r.event), r.vault) << i;
    EXPECT_EQ(allows(EventScope::replica(), r.event), r.replica) << i;
    EXPECT_EQ(allows(EventScope::shared_writer(f), r.event), r.writer) << i;
    EXPECT_EQ(allows(EventScope::shared_viewer(f), r.event), r.viewer) << i;
    EXPECT_EQ(allows(EventScope::shared_own(f), r.event), r.own) << i;
  }
}

}  // namespace
}  // namespace brimlo::ledger3
