// What a ledger batch may say. The key that sealed a batch and the device that
// wrote it give the batch a scope; the scope decides, event by event, whether
// the view applies the event, refuses it, or keeps it only as a member's mark
// on a pack. Folder roles answer whether a device wrote in a folder at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ledger3/events.h"

namespace brimlo::ledger3 {

struct EventScope {
  enum class Kind : uint8_t { Vault, Replica, SharedWriter, SharedViewer, SharedOwn };
  Kind kind = Kind::Vault;
  Id16 folder{};  // the shared scopes' folder; zero otherwise

  static EventScope vault() { return {Kind::Vault, {}}; }
  static EventScope replica() { return {Kind::Replica, {}}; }
  static EventScope shared_writer(const Id16& f) { return {Kind::SharedWriter, f}; }
  static EventScope shared_viewer(const Id16& f) { return {Kind::SharedViewer, f}; }
  static EventScope shared_own(const Id16& f) { return {Kind::SharedOwn, f}; }

  bool is_shared() const { return kind != Kind::Vault && kind != Kind::Replica; }

  // The scope the key id alone gives: "ledger@<1-10 digits>" is Vault, exactly
  // "replica" is Replica, "share-ledger:<32 hex, not all zero>@<1-10 digits>"
  // is SharedWriter of that folder; anything else none. Which of the shared
  // scopes a batch really gets depends on its writer, and is the engine's call.
  static std::optional<EventScope> of_key_id(std::string_view key_id);

  friend bool operator==(const EventScope&, const EventScope&) = default;
};

enum class ScopeVerdict : uint8_t { Apply, Refuse, MarkVerified, MarkStored, MarkDropped };

// The verdict on one event under a scope.
ScopeVerdict allows(const EventScope& scope, const Event& event);

enum class RoleAnswer : uint8_t { No, Yes, Unknown };

// Whether a device may write in a folder at a logical clock value.
class FolderRoles {
 public:
  virtual ~FolderRoles() = default;
  virtual RoleAnswer writes_at(const Id16& device, const Id16& folder, uint64_t clock) const = 0;
};

// Knows no folder: only the scope decides.
class NoRoles final : public FolderRoles {
 public:
  RoleAnswer writes_at(const Id16&, const Id16&, uint64_t) const override { return RoleAnswer::Unknown; }
};

}  // namespace brimlo::ledger3
