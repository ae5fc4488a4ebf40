#include "core/engine/folder3/manifest_cache.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "core/json.h"
#include "core/manifest.h"
#include "core/util.h"
#include "core/json_write.h"

namespace brimlo::engine::folder3 {

namespace {

constexpr std::string_view kViewFields[] = {"device", "seq", "base", "hash", "lamport", "created_utc", "files"};
constexpr std::string_view kFileFields[] = {"views", "forked"};

struct StoredView {
  std::string device;
  uint64_t seq = 0;
  uint64_t base = 0;
  std::string hash;
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  std::vector<std::pair<manifest::FileState, bool>> files;

  json::Value to_json() const {
    json::Value v = json::Value::object();
    v["device"] = device;
    v["seq"] = seq;
    v["base"] = base;
    v["hash"] = hash;
    v["lamport"] = lamport;
    v["created_utc"] = created_utc;
    json::Value list = json::Value::array();
    for (const auto& [state, held] : files) list.push_back(json::Value::array({state.to_json(), held}));
    v["files"] = std::move(list);
    return v;
  }

  static Result<StoredView> from_json(const json::Value& v) {
    auto f = BRIMLO_TRY(json::Fields::open(v, "struct StoredView", kViewFields));
    StoredView s;
    BRIMLO_TRY(f.req("device", s.device));
    BRIMLO_TRY(f.req("seq", s.seq));
    BRIMLO_TRY(f.req("base", s.base));
    BRIMLO_TRY(f.req("hash", s.hash));
    BRIMLO_TRY(f.req("lamport", s.lamport));
    BRIMLO_TRY(f.req("created_utc", s.created_utc));
    std::vector<json::Value> pairs;
    BRIMLO_TRY(f.req("files", pairs));
    for (const auto& pair : pairs) {
      if (!pair.is_array() || pair.size() != 2) return json::invalid_type(pair, "a tuple of size 2");
      auto state = BRIMLO_TRY(manifest::FileState::from_json(pair[0]));
      bool held = false;
      BRIMLO_TRY(json::read_into(pair[1], held));
      s.files.emplace_back(std::move(state), held);
    }
    return s;
  }
};

struct StoredManifests {
  std::vector<StoredView> views;
  std::vector<std::string> forked;

  json::Value to_json() const {
    json::Value v = json::Value::object();
    v["views"] = json::array_of(views);
    v["forked"] = forked;
    return v;
  }

  static Result<StoredManifests> from_json(const json::Value& v) {
    auto f = BRIMLO_TRY(json::Fields::open(v, "struct StoredManifests", kFileFields));
    StoredManifests s;
    std::vector<json::Value> views;
    BRIMLO_TRY(f.req("views", views));
    for (const auto& view : views) s.views.push_back(BRIMLO_TRY(StoredView::from_json(view)));
    BRIMLO_TRY(f.opt("forked", s.forked));
    return s;
  }
};

// Exactly 64 hex digits. A view whose hash is anything else is dropped
// rather than kept with a made-up hash: a wrong predecessor hash would make
// the device's next delta look like a fork.
std::optional<crypto::Hash32> parse_hash(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto bytes = hex::decode(text);
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  crypto::Hash32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::filesystem::path manifests_path(const std::filesystem::path& home, const record::Id16& folder) {
  return home / "state" / "manifests3" / (record::hex16(folder) + ".json");
}

manifest3::FolderManifests load_manifests(const std::filesystem::path& home, const record::Id16& folder) {
  manifest3::FolderManifests out;
  out.folder = folder;
  auto stored = util::read_json_or_default<StoredManifests>(manifests_path(home, folder));
  if (!stored.ok()) return out;
  for (const auto& s : stored->views) {
    const auto device = record::parse_id16(s.device);
    const auto hash = parse_hash(s.hash);
    if (!device || !hash) continue;
    manifest3::WriterView view;
    view.device = *device;
    view.seq = s.seq;
    view.base = s.base;
    view.hash = *hash;
    view.lamport = s.lamport;
    view.created_utc = s.created_utc;
    for (const auto& [state, held] : s.files) {
      auto entry = manifest3::FileEntry::from_state(state, held);
      if (!entry.ok()) continue;
      std::string path = entry->path;
      view.files.insert_or_assign(std::move(path), std::move(entry).value());
    }
    out.insert_view(std::move(view));
  }
  for (const auto& text : stored->forked)
    if (auto device = record::parse_id16(text)) out.forked.insert(*device);
  return out;
}

Status save_manifests(const std::filesystem::path& home, const record::Id16& folder,
                      const manifest3::FolderManifests& manifests) {
  const auto path = manifests_path(home, folder);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error::os(ec.value());
  StoredManifests stored;
  for (const auto& [device, view] : manifests.views) {
    StoredView s;
    s.device = record::hex16(device);
    s.seq = view.seq;
    s.base = view.base;
    s.hash = hex::encode(view.hash);
    s.lamport = view.lamport;
    s.created_utc = view.created_utc;
    for (const auto& [name, entry] : view.files) s.files.emplace_back(entry.to_state(), entry.held);
    stored.views.push_back(std::move(s));
  }
  for (const auto& device : manifests.forked) stored.forked.push_back(record::hex16(device));
  return util::write_atomic(path, json::pretty(stored.to_json()));
}

}  // namespace brimlo::engine::folder3
