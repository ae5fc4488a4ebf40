#include "core/membership3.h"

#include <fmt/format.h>

namespace brimlo::membership3 {

void encode_id(compact::Writer& w, const Id16& id) { w.raw(id); }

Result<Id16> decode_id(compact::Reader& r) { return r.array<16>(); }

void Stamp::encode(compact::Writer& w) const {
  w.u64(counter);
  encode_id(w, device);
}

Result<Stamp> Stamp::decode(compact::Reader& r) {
  Stamp s;
  s.counter = BRIMLO_TRY(r.u64());
  s.device = BRIMLO_TRY(decode_id(r));
  return s;
}

std::string_view role_name(Role role) {
  switch (role) {
    case Role::Owner: return "owner";
    case Role::Editor: return "editor";
    case Role::Viewer: return "viewer";
  }
  return "viewer";
}

void encode_role(compact::Writer& w, Role role) { w.variant(static_cast<uint32_t>(role)); }

Result<Role> decode_role(compact::Reader& r) {
  uint32_t index = BRIMLO_TRY(r.variant());
  if (index > static_cast<uint32_t>(Role::Viewer))
    return Error(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 3", index),
                 ErrorKind::InvalidData);
  return static_cast<Role>(index);
}

void encode_role(compact::Writer& w, const std::optional<Role>& role) {
  w.option(role.has_value());
  if (role) encode_role(w, *role);
}

Result<std::optional<Role>> decode_optional_role(compact::Reader& r) {
  if (!BRIMLO_TRY(r.option())) return std::optional<Role>();
  return std::optional<Role>(BRIMLO_TRY(decode_role(r)));
}

void Participant::encode(compact::Writer& w) const {
  encode_id(w, device);
  encode_role(w, role);
  stamp.encode(w);
}

Result<Participant> Participant::decode(compact::Reader& r) {
  Participant p;
  p.device = BRIMLO_TRY(decode_id(r));
  p.role = BRIMLO_TRY(decode_role(r));
  p.stamp = BRIMLO_TRY(Stamp::decode(r));
  return p;
}

}  // namespace brimlo::membership3
