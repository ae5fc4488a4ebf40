#include "core/pool_files.h"

#include <algorithm>
#include <array>

#include "core/env/files.h"
#include "core/hex.h"
#include "core/labels.h"
#include "core/util.h"
#include "core/json_write.h"

namespace brimlo {
namespace {

constexpr std::array<std::string_view, 4> kEntryFields{"disk", "size", "extra", "checked"};
constexpr std::array<std::string_view, 5> kIndexFields{"format", "pool_id", "objects", "pending_deletes", "disks"};
constexpr std::array<std::string_view, 7> kMarkerFields{"pool_id",     "disk_id", "label", "vault_tag",
                                                        "created_utc", "format",  "mac_hex"};
constexpr std::array<std::string_view, 7> kDiskIndexFields{"format",      "pool_id", "disk_id", "label",
                                                           "written_utc", "objects", "place"};

}  // namespace

// ---- Identity ---------------------------------------------------------------

std::string PoolIdentity::marker_mac(std::string_view pool, std::string_view disk, int64_t created_utc) const {
  std::array<uint8_t, 8> time{};
  for (size_t i = 0; i < 8; ++i) time[i] = static_cast<uint8_t>(static_cast<uint64_t>(created_utc) >> (8 * i));
  auto framed = crypto::aad_for_format(3, labels::kDiskMarker,
                                       {crypto::as_bytes(pool), crypto::as_bytes(disk), std::span<const uint8_t>(time)});
  return hex::encode(crypto::blake3_keyed(marker_key.bytes(), framed));
}

PoolIdentity PoolIdentity::derive(const crypto::SecretKey& vault_key, std::string_view vault_id,
                                  std::string_view pool_name) {
  auto pool_key = vault_key.derive_with_prefix(crypto::kFormat0, labels::kPoolKey);
  auto tagged = [&](std::string_view prefix, std::string_view text) {
    crypto::KeyedHasher h(pool_key.bytes());
    h.update(crypto::as_bytes(prefix));
    h.update(crypto::as_bytes(text));
    auto full = h.finalize();
    return hex::encode(std::span<const uint8_t>(full.data(), 16));
  };
  return PoolIdentity{tagged(labels::kPoolIdPrefix, pool_name), tagged(labels::kVaultTagPrefix, vault_id),
                      vault_key.derive_with_prefix(crypto::kFormat0, labels::kDiskMarker)};
}

// ---- Object entries -----------------------------------------------------------

bool ObjectEntry::holds(std::string_view disk_id) const {
  return disk == disk_id || std::find(extra.begin(), extra.end(), disk_id) != extra.end();
}

bool ObjectEntry::remove_holder(std::string_view disk_id) {
  std::erase(extra, disk_id);
  checked.erase(std::string(disk_id));
  if (disk != disk_id) return true;
  if (extra.empty()) return false;
  disk = extra.front();
  extra.erase(extra.begin());
  return true;
}

void ObjectEntry::add_holder(const std::string& disk_id) {
  if (!holds(disk_id)) extra.push_back(disk_id);
}

json::Value ObjectEntry::to_json() const {
  json::Value j = json::Value::object();
  j["disk"] = disk;
  j["size"] = size;
  if (!extra.empty()) j["extra"] = extra;
  if (!checked.empty()) {
    json::Value c = json::Value::object();
    for (const auto& [id, t] : checked) c[id] = t;
    j["checked"] = std::move(c);
  }
  return j;
}

Result<ObjectEntry> ObjectEntry::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ObjectEntry", kEntryFields));
  ObjectEntry e;
  BRIMLO_TRY(f.req("disk", e.disk));
  BRIMLO_TRY(f.req("size", e.size));
  BRIMLO_TRY(f.opt("extra", e.extra));
  BRIMLO_TRY(f.opt("checked", e.checked));
  return e;
}

// ---- Pool index ---------------------------------------------------------------

json::Value PoolIndex::to_json() const {
  json::Value j = json::Value::object();
  j["format"] = 1;
  j["pool_id"] = pool_id;
  j["objects"] = json::object_of(objects);
  json::Value pending = json::Value::object();
  for (const auto& [disk, keys] : pending_deletes) {
    json::Value k = json::Value::object();
    for (const auto& [key, size] : keys) k[key] = size;
    pending[disk] = std::move(k);
  }
  j["pending_deletes"] = std::move(pending);
  j["disks"] = json::object_of(disks);
  return j;
}

namespace {

// Appends a value's pretty form, its lines after the first indented by `indent`.
void append_nested(std::string& out, const json::Value& v, std::string_view indent) {
  std::string text = json::pretty(v);
  size_t from = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    out.append(text, from, nl + 1 - from);
    out += indent;
    from = nl + 1;
  }
  out.append(text, from, std::string::npos);
}

// `"name": {` ... `}` of a map whose members are written by `each`.
template <typename Map, typename Each>
void append_map(std::string& out, std::string_view name, const Map& map, Each each, bool last) {
  out += "  ";
  json::append_quoted(out, name);
  if (map.empty()) {
    out += ": {}";
  } else {
    out += ": {";
    bool first = true;
    for (const auto& [key, value] : map) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      json::append_quoted(out, key);
      out += ": ";
      each(value);
    }
    out += "\n  }";
  }
  out += last ? "\n" : ",\n";
}

}  // namespace

std::string PoolIndex::text() const {
  std::string out = "{\n  \"format\": 1,\n  \"pool_id\": ";
  json::append_quoted(out, pool_id);
  out += ",\n";
  append_map(out, "objects", objects, [&](const ObjectEntry& e) { append_nested(out, e.to_json(), "    "); }, false);
  append_map(out, "pending_deletes", pending_deletes,
             [&](const std::map<std::string, uint64_t>& keys) {
               if (keys.empty()) {
                 out += "{}";
                 return;
               }
               bool first = true;
               for (const auto& [key, size] : keys) {
                 out += first ? "{\n      " : ",\n      ";
                 first = false;
                 json::append_quoted(out, key);
                 out += ": " + std::to_string(size);
               }
               out += "\n    }";
             },
             false);
  append_map(out, "disks", disks, [&](const PoolDisk& d) { append_nested(out, d.to_json(), "    "); }, true);
  out += "}";
  return out;
}

Result<PoolIndex> PoolIndex::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PoolIndex", kIndexFields, false));
  PoolIndex idx;
  BRIMLO_TRY(f.opt("format", idx.format));
  BRIMLO_TRY(f.opt("pool_id", idx.pool_id));
  BRIMLO_TRY(f.opt("objects", idx.objects));
  BRIMLO_TRY(f.opt("pending_deletes", idx.pending_deletes));
  BRIMLO_TRY(f.opt("disks", idx.disks));
  return idx;
}

// ---- Marker -------------------------------------------------------------------

json::Value DiskMarker::to_json() const {
  json::Value j = json::Value::object();
  j["pool_id"] = pool_id;
  j["disk_id"] = disk_id;
  j["label"] = label;
  j["vault_tag"] = vault_tag;
  j["created_utc"] = created_utc;
  j["format"] = format;
  if (!mac_hex.empty()) j["mac_hex"] = mac_hex;
  return j;
}

Result<DiskMarker> DiskMarker::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct DiskMarker", kMarkerFields, false));
  DiskMarker m;
  BRIMLO_TRY(f.req("pool_id", m.pool_id));
  BRIMLO_TRY(f.req("disk_id", m.disk_id));
  BRIMLO_TRY(f.req("label", m.label));
  BRIMLO_TRY(f.req("vault_tag", m.vault_tag));
  BRIMLO_TRY(f.req("created_utc", m.created_utc));
  BRIMLO_TRY(f.req("format", m.format));
  BRIMLO_TRY(f.opt("mac_hex", m.mac_hex));
  return m;
}

std::optional<DiskMarker> DiskMarker::read(const std::filesystem::path& mount) {
  auto text = env::read_file(mount / ".brimlo-disk.json");
  if (!text.ok() || text->size() > (1u << 20)) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok()) return std::nullopt;
  auto m = from_json(*v);
  if (!m.ok()) return std::nullopt;
  return std::move(m).value();
}

// ---- Disk index ---------------------------------------------------------------

std::string DiskIndex::text() const {
  json::Value j = json::Value::object();
  j["format"] = format;
  j["pool_id"] = pool_id;
  j["disk_id"] = disk_id;
  j["label"] = label;
  j["written_utc"] = written_utc;
  json::Value objs = json::Value::object();
  for (const auto& [key, size] : objects) objs[key] = size;
  j["objects"] = std::move(objs);
  if (!place.empty()) j["place"] = place;
  return json::compact(j);
}

Result<DiskIndex> DiskIndex::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct DiskIndex", kDiskIndexFields));
  DiskIndex d;
  BRIMLO_TRY(f.req("format", d.format));
  BRIMLO_TRY(f.req("pool_id", d.pool_id));
  BRIMLO_TRY(f.req("disk_id", d.disk_id));
  BRIMLO_TRY(f.req("label", d.label));
  BRIMLO_TRY(f.req("written_utc", d.written_utc));
  BRIMLO_TRY(f.req("objects", d.objects));
  BRIMLO_TRY(f.opt("place", d.place));
  return d;
}

std::optional<DiskIndex> DiskIndex::read(const std::filesystem::path& mount) {
  auto text = env::read_file(mount / "brimlo" / "index.json");
  if (!text.ok()) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok()) return std::nullopt;
  auto d = from_json(*v);
  if (!d.ok()) return std::nullopt;
  return std::move(d).value();
}

// ---- Errors -------------------------------------------------------------------

PoolError PoolError::needs_disk(std::string label, std::string disk_id, std::string place) {
  PoolError e;
  e.kind = Kind::NeedsDisk;
  e.label = std::move(label);
  e.disk_id = std::move(disk_id);
  e.place = std::move(place);
  return e;
}
PoolError PoolError::no_disk_attached(std::string pool) {
  PoolError e;
  e.kind = Kind::NoDiskAttached;
  e.pool = std::move(pool);
  return e;
}
PoolError PoolError::no_room(std::string pool, uint64_t size) {
  PoolError e;
  e.kind = Kind::NoRoom;
  e.pool = std::move(pool);
  e.size = size;
  return e;
}
PoolError PoolError::write_not_verified(std::string label, std::string key) {
  PoolError e;
  e.kind = Kind::WriteNotVerified;
  e.label = std::move(label);
  e.key = std::move(key);
  return e;
}

std::string PoolError::message() const {
  switch (kind) {
    case Kind::NeedsDisk:
      return fmt::format("attach disk {} ({})", label, place);
    case Kind::NoDiskAttached:
      return fmt::format("no disk of pool {} is attached", pool);
    case Kind::NoRoom:
      return fmt::format("no attached disk of pool {} has room for {} bytes within its reserve", pool, size);
    case Kind::WriteNotVerified:
      break;
  }
  return fmt::format(
      "disk {} returned different bytes than were written to it, twice ({}): the disk, its cable or dock may be failing",
      label, key);
}

Error PoolError::error() const { return Error::with_detail(message(), ErrorKind::PoolError, *this); }

std::optional<PoolError> pool_error(const Error& e) {
  if (const auto* p = e.find_detail<PoolError>(ErrorKind::PoolError)) return *p;
  return std::nullopt;
}

}  // namespace brimlo
