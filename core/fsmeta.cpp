// The metadata records, their JSON forms and the check of received metadata.
#include "core/fsmeta.h"

#include "core/base64.h"
#include "core/quoted.h"

namespace brimlo::fsmeta {
namespace {

constexpr std::string_view kMetaFields[] = {"v", "mode", "symlink", "xattrs", "owner"};
constexpr std::string_view kOwnerFields[] = {"uid", "gid", "user", "group"};
constexpr std::string_view kSettingsFields[] = {"permissions", "symlinks", "xattrs", "ownership"};

Status read_xattr_map(const json::Value& v, std::optional<std::map<std::string, std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_object()) return json::invalid_type(v, "a map");
  std::map<std::string, std::string> m;
  for (const auto& [name, value] : json::members(v)) {
    std::string s;
    BRIMLO_TRY(json::read_into(*value, s));
    m[std::string(name)] = std::move(s);
  }
  out = std::move(m);
  return {};
}

bool valid_owner_name(const std::string& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of(std::string_view("\0/:", 3)) == std::string::npos;
}

}  // namespace

json::Value to_json(const Owner& o) {
  json::Value out = json::Value::object();
  out["uid"] = o.uid;
  out["gid"] = o.gid;
  if (o.user) out["user"] = *o.user;
  if (o.group) out["group"] = *o.group;
  return out;
}

Result<Owner> owner_from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Owner", kOwnerFields));
  Owner o;
  BRIMLO_TRY(f.req("uid", o.uid));
  BRIMLO_TRY(f.req("gid", o.gid));
  BRIMLO_TRY(f.opt("user", o.user));
  BRIMLO_TRY(f.opt("group", o.group));
  return o;
}

json::Value FileMeta::to_json() const {
  json::Value out = json::Value::object();
  out["v"] = v;
  if (mode) out["mode"] = *mode;
  if (symlink) out["symlink"] = *symlink;
  if (xattrs) {
    json::Value m = json::Value::object();
    for (const auto& [name, value] : *xattrs) m[name] = value;
    out["xattrs"] = std::move(m);
  }
  if (owner) out["owner"] = fsmeta::to_json(*owner);
  return out;
}

Result<std::optional<FileMeta>> FileMeta::from_json(const json::Value& v) {
  if (v.is_null()) return std::optional<FileMeta>();
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct FileMeta", kMetaFields));
  FileMeta m;
  BRIMLO_TRY(f.req("v", m.v));
  BRIMLO_TRY(f.opt("mode", m.mode));
  BRIMLO_TRY(f.opt("symlink", m.symlink));
  if (const json::Value* x = BRIMLO_TRY(f.find("xattrs"))) BRIMLO_TRY(read_xattr_map(*x, m.xattrs));
  if (const json::Value* o = BRIMLO_TRY(f.find("owner")); o && !o->is_null()) m.owner = BRIMLO_TRY(owner_from_json(*o));
  return std::optional<FileMeta>(std::move(m));
}

Status FileMeta::validate() const {
  if (mode && *mode > 07777) return Error::fmt("mode {:o} has more than permission bits", *mode);
  if (symlink && (symlink->empty() || symlink->size() > kMaxLinkTarget || symlink->find('\0') != std::string::npos))
    return Error("symbolic link target is empty, too long or has a NUL");
  if (xattrs) {
    size_t total = 0;
    for (const auto& [name, value] : *xattrs) {
      if (name.empty() || name.size() > 255 || name.find('\0') != std::string::npos)
        return Error::fmt("extended attribute name {} is not valid", brimlo::quoted(name));
      auto bytes = base64::decode(value);
      if (!bytes) return Error::fmt("extended attribute {} is not base64", brimlo::quoted(name));
      total += name.size() + bytes->size();
    }
    if (total > kMaxXattrBytes)
      return Error::fmt("extended attributes hold {} bytes, more than {}", total, kMaxXattrBytes);
  }
  if (owner) {
    for (const auto* name : {&owner->user, &owner->group})
      if (*name && !valid_owner_name(**name)) return Error::fmt("owner name {} is not valid", brimlo::quoted(**name));
  }
  return {};
}

json::Value MetaSettings::to_json() const {
  json::Value out = json::Value::object();
  out["permissions"] = permissions;
  out["symlinks"] = symlinks;
  out["xattrs"] = xattrs;
  out["ownership"] = ownership;
  return out;
}

Result<MetaSettings> MetaSettings::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct MetaSettings", kSettingsFields));
  MetaSettings s;
  BRIMLO_TRY(f.opt("permissions", s.permissions));
  BRIMLO_TRY(f.opt("symlinks", s.symlinks));
  BRIMLO_TRY(f.opt("xattrs", s.xattrs));
  BRIMLO_TRY(f.opt("ownership", s.ownership));
  return s;
}

json::Value MetaSettings::api_json() const {
  json::Value out = json::Value::object();
  out["ownership"] = ownership;
  out["permissions"] = permissions;
  out["symlinks"] = symlinks;
  out["xattrs"] = xattrs;
  return out;
}

json::Value Caps::api_json() const {
  json::Value out = json::Value::object();
  out["mode"] = mode == ModeSupport::None ? "None" : mode == ModeSupport::ReadOnly ? "ReadOnly" : "Full";
  out["owner"] = owner;
  out["symlinks"] = symlinks;
  out["xattrs"] = xattrs;
  return out;
}

std::string mode_text(uint32_t mode) {
  auto bit = [&](uint32_t b, char c) { return (mode & b) ? c : '-'; };
  auto exec = [&](uint32_t special, uint32_t x, char both, char only_special) {
    if (mode & special) return (mode & x) ? both : only_special;
    return (mode & x) ? 'x' : '-';
  };
  return {bit(0400, 'r'), bit(0200, 'w'), exec(04000, 0100, 's', 'S'),
          bit(040, 'r'),  bit(020, 'w'),  exec(02000, 010, 's', 'S'),
          bit(04, 'r'),   bit(02, 'w'),   exec(01000, 01, 't', 'T')};
}

}  // namespace brimlo::fsmeta
