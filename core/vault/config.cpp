#include "core/vault/config.h"

#include "core/names.h"
#include "core/util.h"
#include "core/json_write.h"

namespace brimlo::vault {
namespace {

// The file's keys, in declaration (and written) order.
constexpr std::string_view kKeys[] = {
    "storages",         "folders",     "p2p",          "verify",           "scrub",
    "prices",           "carrier_for", "credential_rotation", "backups",   "restic",
    "disk_fetch",       "verify_parallelism", "thumbnails", "disk_suggest", "storage_settings",
    "log_level",        "changes",     "conditional_writes", "forward",    "mailbox"};
constexpr size_t kKeyCount = std::size(kKeys);

// Places an error at a value when the text is known.
struct Locator {
  const json::Places* places = nullptr;
  Error at_end(Error e, const json::Value& v) const { return places ? places->at_end(std::move(e), v) : std::move(e); }
  Error at_key(Error e, const json::Value& v) const { return places ? places->at_key(std::move(e), v) : std::move(e); }
};

// An array of records, each error placed at its element.
template <typename T>
Status read_records(const json::Value& v, std::vector<T>& out, const Locator& loc) {
  if (!v.is_array()) return loc.at_end(json::invalid_type(v, "a sequence"), v);
  out.clear();
  for (const auto& element : v) {
    auto item = T::from_json(element);
    if (!item.ok()) return loc.at_end(std::move(item).error(), element);
    out.push_back(std::move(item).value());
  }
  return {};
}

template <typename T>
Status read_value(const json::Value& v, T& out, const Locator& loc) {
  Status s = json::read_into(v, out);
  if (!s.ok()) return loc.at_end(std::move(s).error(), v);
  return {};
}

Status read_member(Config& c, size_t key, const json::Value& v, const Locator& loc) {
  switch (key) {
    case 0: return read_records(v, c.storages, loc);
    case 1: return read_records(v, c.folders, loc);
    case 2: return read_value(v, c.p2p, loc);
    case 3: return read_value(v, c.verify, loc);
    case 4: return read_value(v, c.scrub, loc);
    case 5: return read_value(v, c.prices, loc);
    case 6: return read_value(v, c.carrier_for, loc);
    case 7: return read_value(v, c.credential_rotation, loc);
    case 8: return read_records(v, c.backups, loc);
    case 9: return read_value(v, c.restic, loc);
    case 10: return read_value(v, c.disk_fetch, loc);
    case 11: return read_value(v, c.verify_parallelism, loc);
    case 12: return read_value(v, c.thumbnails, loc);
    case 13: return read_value(v, c.disk_suggest, loc);
    case 14: return read_value(v, c.storage_settings, loc);
    case 15: return read_value(v, c.log_level, loc);
    case 16: return read_value(v, c.changes, loc);
    case 17: return read_value(v, c.conditional_writes, loc);
    case 18: return read_value(v, c.forward, loc);
    case 19: return read_value(v, c.mailbox, loc);
    default: return {};
  }
}

Result<Config> read(const json::Value& v, const Locator& loc) {
  Config c;
  if (v.is_array()) {
    // The positional form: the fields in declaration order, trailing ones optional.
    if (v.size() < 2 || v.size() > kKeyCount)
      return loc.at_end(Error::fmt("invalid length {}, expected struct Config with {} elements", v.size(),
                                   kKeyCount),
                        v);
    for (size_t i = 0; i < v.size(); ++i) BRIMLO_TRY(read_member(c, i, v[i], loc));
    return c;
  }
  if (!v.is_object()) return loc.at_end(json::invalid_type(v, "struct Config"), v);
  bool seen[kKeyCount] = {};
  for (const auto& [name, member] : v.get_ref<const json::Value::object_t&>()) {
    size_t key = 0;
    while (key < kKeyCount && kKeys[key] != name) ++key;
    if (key == kKeyCount) continue;  // unknown: read past and dropped
    if (seen[key]) return loc.at_key(Error::fmt("duplicate field `{}`", name), member);
    seen[key] = true;
    BRIMLO_TRY(read_member(c, key, member, loc));
  }
  for (size_t key : {0, 1})
    if (!seen[key]) return loc.at_end(Error::fmt("missing field `{}`", kKeys[key]), v);
  return c;
}


}  // namespace

Result<Config> Config::parse(std::string_view text) {
  json::Value v = BRIMLO_TRY(json::parse(text));
  json::Places places(v, text);
  return read(v, Locator{&places});
}

Result<Config> Config::from_json(const json::Value& v) { return read(v, Locator{}); }

Result<json::Value> Config::to_json() const {
  json::Value j = json::Value::object();
  j["storages"] = BRIMLO_TRY(StorageSpec::list_to_json(storages));
  json::Value list = json::Value::array();
  for (const auto& f : folders) list.push_back(BRIMLO_TRY(f.to_json()));
  j["folders"] = std::move(list);
  j["p2p"] = p2p.to_json();
  j["verify"] = verify.to_json();
  j["scrub"] = scrub.to_json();
  if (!prices.empty()) j["prices"] = json::object_of(prices, [](const StoragePrice& p) { return p.to_json(); });
  if (!carrier_for.empty()) {
    j["carrier_for"] = json::object_of(carrier_for, [](const std::vector<Id>& ids) {
      json::Value a = json::Value::array();
      for (const auto& id : ids) a.push_back(id.str());
      return a;
    });
  }
  if (!credential_rotation.empty()) j["credential_rotation"] = credential_rotation;
  if (!backups.empty()) {
    list = json::Value::array();
    for (const auto& b : backups) list.push_back(BRIMLO_TRY(b.to_json()));
    j["backups"] = std::move(list);
  }
  if (restic) j["restic"] = BRIMLO_TRY(restic->to_json());
  j["disk_fetch"] = disk_fetch.to_json();
  if (!verify_parallelism.empty())
    j["verify_parallelism"] = json::object_of(verify_parallelism, [](const Parallelism& p) { return p.to_json(); });
  if (thumbnails != thumbs::ThumbnailSettings{}) j["thumbnails"] = thumbnails.to_json();
  j["disk_suggest"] = disk_suggest.to_json();
  if (!storage_settings.empty()) j["storage_settings"] = storage_settings::map_to_json(storage_settings);
  if (log_level) j["log_level"] = *log_level;
  if (changes != changes::ChangeLimits{}) j["changes"] = changes.to_json();
  if (!conditional_writes.empty()) j["conditional_writes"] = json::object_of(conditional_writes, [](bool b) { return b; });
  if (!forward.is_default()) j["forward"] = forward.to_json();
  if (!mailbox.is_default()) j["mailbox"] = mailbox.to_json();
  return j;
}

Result<std::string> Config::to_text() const {
  json::Value j = BRIMLO_TRY(to_json());
  try {
    return json::pretty(j);
  } catch (const json::Value::exception&) {
    // A text set in memory that is not UTF-8 (paths are checked above, with their own message).
    return Error("text contains invalid UTF-8 characters");
  }
}

Result<Config> Config::load(const std::filesystem::path& home) {
  std::filesystem::path path = home / kConfigFile;
  // No file, a dangling link or metadata that cannot be read: the defaults, silently.
  if (!util::detail::exists_for_default(path)) return Config{};
  std::string shown = names::display_path(path);
  auto text = env::read_file(path);
  if (!text.ok()) return std::move(text).error().context(fmt::format("read {}", shown));
  auto config = parse(*text);
  if (!config.ok()) return std::move(config).error().context(fmt::format("parse {}", shown));
  config->p2p.correct_on_load();
  return config;
}

Status Config::save(const std::filesystem::path& home) const {
  std::string text = BRIMLO_TRY(to_text());
  return util::write_atomic(home / kConfigFile, text);
}

}  // namespace brimlo::vault
