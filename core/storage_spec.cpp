#include "core/storage_spec.h"

#include <array>
#include <cstdlib>

#include <utf8proc.h>

#include "core/hex.h"
#include "core/storage_local.h"
#include "core/json_write.h"

namespace brimlo {
namespace {

using Spec = StorageSpec;

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool strip_prefix(std::string_view& s, std::string_view p) {
  if (!s.starts_with(p)) return false;
  s.remove_prefix(p.size());
  return true;
}
bool strip_suffix(std::string_view& s, std::string_view p) {
  if (!s.ends_with(p)) return false;
  s.remove_suffix(p.size());
  return true;
}

Result<std::string> path_text(const std::filesystem::path& p) {
  if (!storage::valid_utf8(p.native())) return Error("path contains invalid UTF-8 characters");
  return p.native();
}

Status read_path(const json::Value& v, std::filesystem::path& out) {
  std::string s;
  BRIMLO_TRY(json::read_into(v, s));
  out = std::filesystem::path(s);
  return {};
}

template <typename T, typename Read>
Status read_list(const json::Fields& f, std::string_view key, std::vector<T>& out, Read read) {
  const json::Value* v = BRIMLO_TRY(f.find(key));
  if (!v) return {};
  if (!v->is_array()) return json::invalid_type(*v, "a sequence");
  out.clear();
  for (const auto& e : *v) {
    T item{};
    BRIMLO_TRY(read(e, item));
    out.push_back(std::move(item));
  }
  return {};
}

Status read_disk(const json::Value& v, PoolDisk& out) {
  out = BRIMLO_TRY(PoolDisk::from_json(v));
  return {};
}

Result<Spec> read_local(const json::Value& v) {
  static constexpr std::array<std::string_view, 0> kNoArray{};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct LocalDir", kNoArray, false));
  Spec::LocalDir s;
  BRIMLO_TRY(f.req("name", s.name));
  const json::Value* path = BRIMLO_TRY(f.find("path"));
  if (!path) return Error("missing field `path`");
  BRIMLO_TRY(read_path(*path, s.path));
  BRIMLO_TRY(f.opt("cold", s.cold));
  BRIMLO_TRY(f.opt("carrier", s.carrier));
  BRIMLO_TRY(f.opt("place", s.place));
  BRIMLO_TRY(f.opt("min_free", s.min_free));
  return Spec{s};
}

Result<Spec> read_s3(const json::Value& v) {
  static constexpr std::array<std::string_view, 0> kNoArray{};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct S3", kNoArray, false));
  Spec::S3 s;
  BRIMLO_TRY(f.req("name", s.name));
  BRIMLO_TRY(f.req("endpoint", s.endpoint));
  BRIMLO_TRY(f.req("region", s.region));
  BRIMLO_TRY(f.req("bucket", s.bucket));
  BRIMLO_TRY(f.opt("prefix", s.prefix));
  BRIMLO_TRY(f.req("access_key_id", s.access_key_id));
  BRIMLO_TRY(f.opt("secret_ref", s.secret_ref));
  BRIMLO_TRY(f.opt("path_style", s.path_style));
  BRIMLO_TRY(f.opt("storage_class", s.storage_class));
  BRIMLO_TRY(f.opt("cold", s.cold));
  BRIMLO_TRY(f.opt("place", s.place));
  BRIMLO_TRY(f.opt("allow_insecure_http", s.allow_insecure_http));
  return Spec{s};
}

Result<Spec> read_rclone(const json::Value& v) {
  static constexpr std::array<std::string_view, 0> kNoArray{};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Rclone", kNoArray, false));
  Spec::Rclone s;
  BRIMLO_TRY(f.req("name", s.name));
  BRIMLO_TRY(f.req("remote", s.remote));
  BRIMLO_TRY(f.opt("cold", s.cold));
  BRIMLO_TRY(f.opt("place", s.place));
  return Spec{s};
}

Result<Spec> read_pool(const json::Value& v) {
  static constexpr std::array<std::string_view, 0> kNoArray{};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Pool", kNoArray, false));
  Spec::Pool s;
  BRIMLO_TRY(f.req("name", s.name));
  BRIMLO_TRY(f.opt("place", s.place));
  BRIMLO_TRY(f.opt("reserve_percent", s.reserve_percent));
  BRIMLO_TRY(f.opt("min_reserve_bytes", s.min_reserve_bytes));
  BRIMLO_TRY(read_list(f, "disks", s.disks, read_disk));
  BRIMLO_TRY(read_list(f, "scan_roots", s.scan_roots, read_path));
  BRIMLO_TRY(f.opt("copies", s.copies));
  BRIMLO_TRY(f.opt("verify_after_days", s.verify_after_days));
  return Spec{s};
}

struct Writer {
  Result<json::Value> operator()(const Spec::LocalDir& s) const {
    json::Value j = json::Value::object();
    j["kind"] = "local-dir";
    j["name"] = s.name;
    j["path"] = BRIMLO_TRY(path_text(s.path));
    j["cold"] = s.cold;
    j["carrier"] = s.carrier;
    j["place"] = s.place;
    if (s.min_free) j["min_free"] = s.min_free->to_json();
    return j;
  }
  Result<json::Value> operator()(const Spec::S3& s) const {
    json::Value j = json::Value::object();
    j["kind"] = "s3";
    j["name"] = s.name;
    j["endpoint"] = s.endpoint;
    j["region"] = s.region;
    j["bucket"] = s.bucket;
    j["prefix"] = s.prefix;
    j["access_key_id"] = s.access_key_id;
    j["secret_ref"] = s.secret_ref;
    j["path_style"] = s.path_style;
    j["storage_class"] = s.storage_class ? json::Value(*s.storage_class) : json::Value(nullptr);
    j["cold"] = s.cold;
    j["place"] = s.place;
    if (s.allow_insecure_http) j["allow_insecure_http"] = true;
    return j;
  }
  Result<json::Value> operator()(const Spec::Rclone& s) const {
    json::Value j = json::Value::object();
    j["kind"] = "rclone";
    j["name"] = s.name;
    j["remote"] = s.remote;
    j["cold"] = s.cold;
    j["place"] = s.place;
    return j;
  }
  Result<json::Value> operator()(const Spec::Pool& s) const {
    json::Value j = json::Value::object();
    j["kind"] = "pool";
    j["name"] = s.name;
    j["place"] = s.place;
    j["reserve_percent"] = s.reserve_percent;
    j["min_reserve_bytes"] = s.min_reserve_bytes;
    j["disks"] = json::array_of(s.disks);
    j["scan_roots"] = json::Value::array();
    for (const auto& r : s.scan_roots) j["scan_roots"].push_back(BRIMLO_TRY(path_text(r)));
    if (s.copies != 1) j["copies"] = s.copies;
    j["verify_after_days"] = s.verify_after_days;
    return j;
  }
};

// The upper-case form of one character where it becomes ASCII letters: the
// expansions full upper-casing makes beyond the one-to-one mapping.
std::string_view special_upper(utf8proc_int32_t cp) {
  switch (cp) {
    case 0x00DF: return "SS";
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05:
    case 0xFB06: return "ST";
    default: return {};
  }
}

}  // namespace

const std::string& StorageSpec::name() const {
  return std::visit([](const auto& s) -> const std::string& { return s.name; }, v);
}

std::string StorageSpec::place() const {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if (!s.place.empty()) return s.place;
        return std::is_same_v<T, LocalDir> || std::is_same_v<T, Pool> ? "home" : "cloud";
      },
      v);
}

bool StorageSpec::is_cold() const {
  return std::visit(
      [](const auto& s) {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Pool>)
          return false;
        else
          return s.cold;
      },
      v);
}

std::string StorageSpec::describe() const {
  if (auto* s = std::get_if<LocalDir>(&v)) return storage::lossy_utf8(s->path.native());
  if (auto* s = std::get_if<S3>(&v)) {
    std::string out = fmt::format("{} bucket {}", s->endpoint, s->bucket);
    if (!s->prefix.empty()) out += "/" + s->prefix;
    if (s->storage_class) out += " class " + *s->storage_class;
    return out;
  }
  if (auto* s = std::get_if<Rclone>(&v)) return s->remote;
  const auto& p = std::get<Pool>(v);
  return fmt::format("pool of {} disk{}", p.disks.size(), p.disks.size() == 1 ? "" : "s");
}

std::optional<std::string> StorageSpec::location_key() const {
  if (auto* s = std::get_if<LocalDir>(&v)) {
    std::string path = storage::lossy_utf8(s->path.native());
    for (char& c : path)
      if (c == '\\') c = '/';
    return "dir:" + storage::trim_slashes(path);
  }
  if (auto* s = std::get_if<S3>(&v)) {
    std::string lowered = lower_ascii(std::string(hex::trim(s->endpoint)));
    std::string_view host = lowered;
    if (!strip_prefix(host, "https://")) strip_prefix(host, "http://");
    while (strip_suffix(host, "/")) {
    }
    if (!strip_suffix(host, ":443")) strip_suffix(host, ":80");
    std::string bucket = lower_ascii(std::string(hex::trim(s->bucket)));
    return fmt::format("s3:{}|{}|{}", host, bucket, storage::trim_slashes(s->prefix));
  }
  if (auto* s = std::get_if<Rclone>(&v)) {
    std::string_view remote = hex::trim(s->remote);
    size_t colon = remote.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return fmt::format("rclone:{}:{}", hex::trim(remote.substr(0, colon)), storage::trim_slashes(remote.substr(colon + 1)));
  }
  return std::nullopt;
}

Result<std::unique_ptr<Storage>> StorageSpec::open_with_options(const SecretLookup& secrets,
                                                                std::optional<bool> /*hint*/) const {
  if (auto* s = std::get_if<LocalDir>(&v)) {
    auto st = BRIMLO_TRY(LocalDirStorage::make(s->name, s->path));
    st->set_min_free(s->min_free ? *s->min_free : MinFree::percent(500));
    return std::unique_ptr<Storage>(std::move(st));
  }
  if (auto* s = std::get_if<Rclone>(&v))
    return Error::fmt("rclone storage {} cannot be opened: the rclone backend is not built yet", s->name);
  if (auto* s = std::get_if<S3>(&v)) {
    std::optional<SecretString> secret = secrets ? secrets(s->secret_ref.empty() ? s->name : s->secret_ref) : std::nullopt;
    if (!secret) {
      std::string var = storage::s3_secret_variable(s->name);
      const char* value = std::getenv(var.c_str());
      if (!value || !storage::valid_utf8(value))
        return Error::fmt("no secret access key for storage {}: unlock the vault that stored it or set {}", s->name, var);
      secret.emplace(std::string(value));
    }
    return Error::fmt("S3 storage {} cannot be opened: the S3 backend is not built yet", s->name);
  }
  return Error::fmt("disk pool {} must be opened through the engine, which derives its identity from the vault key",
                    name());
}

Result<std::unique_ptr<Storage>> StorageSpec::open() const { return open_with_options(nullptr, std::nullopt); }

Result<json::Value> StorageSpec::to_json() const { return std::visit(Writer{}, v); }

Result<StorageSpec> StorageSpec::from_json(const json::Value& j) {
  if (!j.is_object()) return json::invalid_type(j, "internally tagged enum StorageSpec");
  static constexpr std::array<std::string_view, 0> kNoArray{};
  auto f = BRIMLO_TRY(json::Fields::open(j, "internally tagged enum StorageSpec", kNoArray, false));
  std::string k;
  BRIMLO_TRY(f.req("kind", k));
  if (k == "local-dir") return read_local(j);
  if (k == "s3") return read_s3(j);
  if (k == "rclone") return read_rclone(j);
  if (k == "pool") return read_pool(j);
  return Error::fmt("unknown variant `{}`, expected one of `local-dir`, `s3`, `rclone`, `pool`", k);
}

Result<json::Value> StorageSpec::list_to_json(const std::vector<StorageSpec>& specs) {
  json::Value out = json::Value::array();
  for (const auto& s : specs) out.push_back(BRIMLO_TRY(s.to_json()));
  return out;
}

Result<std::vector<StorageSpec>> StorageSpec::list_from_json(const json::Value& j) {
  if (!j.is_array()) return json::invalid_type(j, "a sequence");
  std::vector<StorageSpec> out;
  for (const auto& e : j) out.push_back(BRIMLO_TRY(from_json(e)));
  return out;
}

namespace storage {

std::string trim_slashes(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) {
      if (!out.empty()) out += '/';
      out += text.substr(start, slash - start);
    }
    start = slash + 1;
  }
  return out;
}

std::string s3_secret_variable(std::string_view storage_name) {
  std::string out = "BRIMLO_S3_SECRET_";
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(storage_name.data());
  auto left = static_cast<utf8proc_ssize_t>(storage_name.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += '_';
      n = 1;
    } else if (auto special = special_upper(cp); !special.empty()) {
      out += special;
    } else {
      cp = utf8proc_toupper(cp);
      bool alnum = (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
      out += alnum ? static_cast<char>(cp) : '_';
    }
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace storage
}  // namespace brimlo
