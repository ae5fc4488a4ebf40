#include "core/engine/local_place.h"

#include <sys/stat.h>

#include "core/fsmeta.h"
#include "core/json.h"
#include "core/names.h"
#include "core/util.h"

namespace brimlo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlaceholderSuffix = ".brimlo-placeholder";
constexpr std::string_view kHint = "run `brimlo folder fetch` or use the app to download this file";

int64_t mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

fs::path placeholder_path(const fs::path& local) {
  fs::path out = local;
  out += std::string(kPlaceholderSuffix);
  return out;
}

Status write_placeholder(const fs::path& local, uint64_t size, int64_t mtime_ns) {
  if (local.has_filename() && local.has_parent_path()) {
    const fs::path parent = local.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error::os(ec.value());
    if (fs::is_symlink(fs::symlink_status(parent, ec)))
      return Error(fmt::format("{} is a symbolic link; files are not written through links", parent.string()));
  }
  json::Value v = json::Value::object();
  v["hint"] = std::string(kHint);
  v["mtime_ns"] = mtime_ns;
  v["size"] = size;
  v["brimlo"] = "placeholder";
  return util::write_atomic(placeholder_path(local), json::compact(v));
}

names::LocalRules rules_at(const std::optional<names::LocalRules>& rules, const fs::path& root) {
  return rules.value_or(names::LocalRules::detect(root));
}

fs::path disk_of(const names::LocalRules& rules, const fs::path& root, const FolderState& state,
                 std::string_view vault) {
  return state.local_names.disk(root, rules.windows, vault);
}

Result<fs::path> place(const names::LocalRules& rules, const fs::path& root, FolderState& state,
                       std::string_view vault, std::vector<std::string>* renamed) {
  auto placed = BRIMLO_TRY(state.local_names.place_with(
      root, rules.windows, rules.case_insensitive, vault,
      [](const fs::path& r, const fs::path& p) { return names::default_probe(r, p); }));
  if (renamed && placed.kind == names::LocalPlacement::Kind::Renamed && placed.local)
    renamed->push_back(fmt::format("{} -> {}", names::display(vault).view(), names::display(*placed.local).view()));
  return placed.path;
}

Status check_no_link_above(const names::LocalRules& rules, const fs::path& root, const names::LocalNames& local_names,
                           std::string_view vault) {
  std::string local;
  if (auto it = local_names.map.find(std::string(vault)); it != local_names.map.end())
    local = it->second;
  else if (rules.windows)
    local = std::string(names::windows_encode_path(vault).view());
  else
    local = std::string(vault);
  return fsmeta::check_no_link_above(root, local);
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool disk_matches_index(const fs::path& path, const std::optional<LocalIndexEntry>& entry) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!entry) return false;
  if (mtime_of(st) != entry->mtime) return false;
  if (S_ISLNK(st.st_mode)) return entry->size == 0;
  return static_cast<uint64_t>(st.st_size) == entry->size;
}

void remove_empty_parents(const fs::path& root, const fs::path& path) {
  const fs::path top = root.lexically_normal();
  fs::path dir = path.lexically_normal().parent_path();
  while (true) {
    const fs::path rel = dir.lexically_relative(top);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return;
    if (!fs::is_empty(dir, ec) || ec) return;
    if (!fs::remove(dir, ec) || ec) return;
    dir = dir.parent_path();
  }
}

Status Aside::move_away() {
  std::error_code ec;
  fs::rename(file_path, aside_path, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return Error::os(ec.value());
  moved = true;
  return {};
}

void Aside::put_back() {
  if (!moved) return;
  std::error_code ec;
  fs::rename(aside_path, file_path, ec);
  if (!ec) moved = false;
}

}  // namespace brimlo::engine
