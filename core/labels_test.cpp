#include "core/labels.h"

#include <gtest/gtest.h>

#include <set>

#include "core/record/kinds.h"

namespace brimlo::labels {
namespace {

TEST(Labels, AreDistinctAndPinned) {
  std::set<std::string_view> seen(kAll.begin(), kAll.end());
  EXPECT_EQ(seen.size(), kAll.size());
  // Pin each label's text here: changing one breaks data already written.
  EXPECT_EQ(kRecordSignature, "brimlo-record-v3");
  EXPECT_EQ(kRecordSignature.size(), 16u);
  EXPECT_EQ(kDeviceFingerprint, "brimlo-device-key-fingerprint-words-1");
  EXPECT_EQ(kDeviceFingerprint.size(), 37u);
  EXPECT_EQ(kShareRequestFingerprint, "brimlo-share-request-fingerprint-v1");
  EXPECT_EQ(kShareRequestFingerprint.size(), 35u);
  EXPECT_EQ(kTrashEntry, "brimlo-trash-entry");
  EXPECT_EQ(kTrashEntry.size(), 18u);
  EXPECT_EQ(kDiskMarker, "brimlo-disk-mark");
  EXPECT_EQ(kDiskMarker.size(), 16u);
  EXPECT_EQ(kPoolKey, "disk-pool");
  EXPECT_EQ(kPoolKey.size(), 9u);
  EXPECT_EQ(kPoolIdPrefix, "pool:");
  EXPECT_EQ(kVaultTagPrefix, "vault:");
  EXPECT_EQ(kFolderId, "brimlo folder id 3");
  EXPECT_EQ(kFolderId.size(), 18u);
  EXPECT_EQ(kStrongroomCheck, "strongroom-proof");
  EXPECT_EQ(kStrongroomCheck.size(), 16u);
  EXPECT_EQ(kRecoveryKeyCheck, "brimlo-recovery-key-check-v1");
  EXPECT_EQ(kRecoveryKeyCheck.size(), 28u);
}

TEST(Labels, DifferFromEverySealingLabel) {
  // The labels of sealed data are format tags: the record kinds' names and these.
  std::set<std::string_view> tags{
      "chunk", "keyfile", "local-keyring", "storage-secrets", "share-request", "ledger-batch",
      "ledger-checkpoint", "ledger-view-cache", "ledger3-view-cache", "local-vault-keys", "local-pending-keys",
      "rendezvous-blob", "rendezvous-pair-offer", "pair-vault-key", "strongroom-key", "org-request",
      "org-approval", "org-roster", "org-log", "org-manifest", "replica-enrolment", "import-book",
      "thumbnail-cache", "ledger-view-context", "ledger3-view-context"};
  for (uint8_t k = 1; k <= record::kKindCount; ++k) tags.insert(record::kind_name(static_cast<record::Kind>(k)));
  for (auto label : kAll) EXPECT_FALSE(tags.contains(label)) << label;
}

}  // namespace
}  // namespace brimlo::labels
