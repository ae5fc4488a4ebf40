// The small values every membership record carries: the `Stamp` that orders
// membership changes, the `Role` a device holds in a folder, and the
// `Participant` that pairs them. Every record kind writes and compares them alike.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/record/compact.h"
#include "core/record/kinds.h"

namespace brimlo::membership3 {

using record::Id16;

// Ordered by counter, then by device bytewise. The zero stamp is below every
// stamp a writer makes.
struct Stamp {
  uint64_t counter = 0;
  Id16 device{};

  void encode(compact::Writer& w) const;
  static Result<Stamp> decode(compact::Reader& r);
  friend auto operator<=>(const Stamp&, const Stamp&) = default;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Strongest first: owner < editor < viewer. Where a role may be absent, the
// absence (std::nullopt) sorts before every role, as std::optional compares.
enum class Role : uint8_t { Owner, Editor, Viewer };

std::string_view role_name(Role role);
void encode_role(compact::Writer& w, Role role);
Result<Role> decode_role(compact::Reader& r);
void encode_role(compact::Writer& w, const std::optional<Role>& role);
Result<std::optional<Role>> decode_optional_role(compact::Reader& r);

struct Participant {
  Id16 device{};
  Role role = Role::Viewer;
  Stamp stamp;

  void encode(compact::Writer& w) const;
  static Result<Participant> decode(compact::Reader& r);
  friend bool operator==(const Participant&, const Participant&) = default;
};

// Shared pieces of the body codecs: 16 raw bytes, and a 32-byte key read raw.
void encode_id(compact::Writer& w, const Id16& id);
Result<Id16> decode_id(compact::Reader& r);

}  // namespace brimlo::membership3
