// Fixed labels: the domain-separation texts that are ours to choose. Each is
// distinct from every other label of the system and from the format tags, and
// never changes once data exists (devices must agree on them byte for byte).
// Add a label here, to `kAll`, and pin its text in labels_test.cpp.
#pragma once

#include <array>
#include <string_view>

namespace brimlo::labels {

// The signature context of every signed record part (16 bytes).
inline constexpr std::string_view kRecordSignature = "brimlo-record-v3";

// The key-derivation context of a device's fingerprint words (37 bytes).
inline constexpr std::string_view kDeviceFingerprint = "brimlo-device-key-fingerprint-words-1";

// The key-derivation context of a share request's fingerprint words (35 bytes).
inline constexpr std::string_view kShareRequestFingerprint = "brimlo-share-request-fingerprint-v1";

// The hash prefix of a trash entry's id (18 bytes).
inline constexpr std::string_view kTrashEntry = "brimlo-trash-entry";

// The marker key of pool disks and the framing label of the marker MAC (16 bytes).
inline constexpr std::string_view kDiskMarker = "brimlo-disk-mark";
// The key from which a pool's id is derived (9 bytes), and the two prefixes
// hashed under it before the pool's name and the vault's id: every device
// of the vault must make the same pool id and vault tag.
inline constexpr std::string_view kPoolKey = "disk-pool";
inline constexpr std::string_view kPoolIdPrefix = "pool:";
inline constexpr std::string_view kVaultTagPrefix = "vault:";

// The hash prefix of a folder id, before its creator and nonce (18 bytes).
inline constexpr std::string_view kFolderId = "brimlo folder id 3";

// The derivation label of the key that makes a Strongroom's key check (16 bytes).
inline constexpr std::string_view kStrongroomCheck = "strongroom-proof";

// The key-derivation context of the key check printed beside a key's recovery
// words (28 bytes).
inline constexpr std::string_view kRecoveryKeyCheck = "brimlo-recovery-key-check-v1";

inline constexpr std::array<std::string_view, 11> kAll{
    kRecordSignature, kDeviceFingerprint, kShareRequestFingerprint, kTrashEntry, kDiskMarker,       kPoolKey,
    kPoolIdPrefix,    kVaultTagPrefix,    kFolderId,                kStrongroomCheck, kRecoveryKeyCheck};

}  // namespace brimlo::labels
