// The vocabulary of signed records: the 28 record kinds with their storage
// paths, the key ids that say which key seals a record, one record stream, and
// the names of stored parts parsed back into their fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace brimlo::record {

// Vault, scope, device and recipient ids.
using Id16 = std::array<uint8_t, 16>;
inline constexpr Id16 kZeroId{};

// 32 lower-case hex digits, first byte first.
std::string hex16(const Id16& id);
// Exactly 32 lower-case hex digits; nothing else, no trimming.
std::optional<Id16> parse_id16(std::string_view text);

enum class Kind : uint8_t {
  Manifest = 1,
  BlockMap,
  Trash,
  Snapshot,
  Peer,
  Epoch,
  ShareEpoch,
  Grant,
  Request,
  Revocation,
  Policy,
  Placement,
  Checkpoint,
  Batch,
  Folder,
  Device,
  Escrow,
  Settings,
  StorageNames,
  Access,
  Notes,
  Thumbs,
  Replica,
  Strongroom,
  OrgManifest,
  OrgRoster,
  OrgLog,
  Mailbox,
};
inline constexpr uint8_t kKindCount = 28;

// The kind of a stored byte: none for 0 and 29 to 255.
std::optional<Kind> kind_from_u8(uint8_t b);
std::string_view kind_name(Kind k);
// The name reports use for a kind number: "?" for a number that is no kind.
std::string_view kind_report_name(uint8_t k);
// Whether the kind's path pattern has a {scope} or {scope|vault} segment.
bool kind_has_scope(Kind k);

// Which key seals a record.
struct KeyId {
  enum class Type : uint8_t { Registry, Ledger, Epoch, Meta, ShareLedger, Kem, Recovery, Replica, None };
  Type type = Type::None;
  uint32_t n = 0;  // Registry, Ledger, Epoch, Meta, ShareLedger
  Id16 id{};       // Meta and ShareLedger: a folder; Kem: a device

  static KeyId registry(uint32_t n) { return {Type::Registry, n, {}}; }
  static KeyId ledger(uint32_t n) { return {Type::Ledger, n, {}}; }
  static KeyId epoch(uint32_t n) { return {Type::Epoch, n, {}}; }
  static KeyId meta(const Id16& folder, uint32_t n) { return {Type::Meta, n, folder}; }
  static KeyId share_ledger(const Id16& folder, uint32_t n) { return {Type::ShareLedger, n, folder}; }
  static KeyId kem(const Id16& device) { return {Type::Kem, 0, device}; }
  static KeyId recovery() { return {Type::Recovery, 0, {}}; }
  static KeyId replica() { return {Type::Replica, 0, {}}; }
  static KeyId none() { return {Type::None, 0, {}}; }

  // The text form stored in every part's envelope; at most 64 bytes.
  static std::optional<KeyId> parse(std::string_view text);
  std::string text() const;

  friend bool operator==(const KeyId& a, const KeyId& b);
};
inline constexpr size_t kMaxKeyIdBytes = 64;

// Whether a record of `kind` in stream `scope`, numbered `seq`, may be sealed with `key`.
bool key_fits(Kind kind, const KeyId& key, const Id16& scope, uint64_t seq);

// One record stream.
struct StreamRef {
  Kind kind = Kind::Manifest;
  Id16 scope{};
  Id16 device{};
  std::optional<uint32_t> epoch;
  std::optional<Id16> recipient;

  // None when the kind needs an epoch or a recipient that the stream lacks.
  std::optional<std::string> prefix() const;
  std::optional<std::string> part_name(uint64_t seq, uint16_t part) const;
};

// What an object name says.
struct RecordName {
  std::optional<uint32_t> epoch;
  Id16 scope{};
  uint64_t seq = 0;
  uint16_t part = 0;
  std::optional<Id16> device;
  std::optional<Id16> recipient;
  Kind kind = Kind::Manifest;

  static std::optional<RecordName> parse_as(Kind kind, std::string_view name);
};

}  // namespace brimlo::record

template <>
struct fmt::formatter<brimlo::record::Kind> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(brimlo::record::Kind k, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(brimlo::record::kind_name(k), ctx);
  }
};

template <>
struct fmt::formatter<brimlo::record::KeyId> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const brimlo::record::KeyId& k, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(k.text(), ctx);
  }
};
