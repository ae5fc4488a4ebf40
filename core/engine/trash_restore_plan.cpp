// Deciding a restore before anything is written: the entries the paths
// select, a free name for each, and where each one's content is read from.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_restore.h"
#include "core/engine/trash_view.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/names.h"
#include "core/names_local.h"
#include "core/price.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace fs = std::filesystem;

namespace engine::trash {

std::string_view strip_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool path_selects(std::string_view stripped, std::string_view entry_path) {
  if (stripped.empty() || stripped == entry_path) return true;
  return entry_path.size() > stripped.size() && entry_path.starts_with(stripped) && entry_path[stripped.size()] == '/';
}

}  // namespace engine::trash

namespace {

const std::string kPlaceholderSuffix = ".brimlo-placeholder";

bool exists_following(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The base name of one item: its path, or its path moved under `to` relative to the selector's parent.
std::string base_name(const TrashEntry& entry, std::string_view selector, std::string_view to) {
  if (to.empty()) return entry.path;
  std::string_view rel = entry.path;
  const size_t slash = selector.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    const std::string_view parent = selector.substr(0, slash);
    if (rel.starts_with(parent)) {
      rel.remove_prefix(parent.size());
      while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    }
  }
  return fmt::format("{}/{}", to, rel);
}

}  // namespace

Result<std::vector<std::string>> Engine::restore_targets(
    const vault::FolderRecord& folder, const fs::path& root,
    const std::vector<std::pair<TrashEntry, std::string>>& items, std::optional<std::string_view> to) const {
  const auto state = BRIMLO_TRY(load_state<engine::FolderState>(folder.folder_id));
  const bool encrypted = mount_is_encrypted(config_.folders, folder.folder_id.str());
  std::string_view dest = to ? engine::trash::strip_slashes(*to) : std::string_view();
  if (!dest.empty()) BRIMLO_TRY(names::check_vault_path(dest));
  const bool windows = encrypted ? false : names::LocalRules::detect(root).windows;

  std::set<std::string> chosen;
  auto taken = [&](const std::string& name) {
    if (chosen.contains(name)) return true;
    for (const auto* map : {&state.files, &state.pending_remote})
      if (auto it = map->find(name); it != map->end() && !it->second.deleted) return true;
    if (encrypted) return false;
    const fs::path local = state.local_names.disk(root, windows, name);
    return exists_following(local) || exists_following(local.string() + kPlaceholderSuffix);
  };
  std::vector<std::string> out;
  for (const auto& [entry, selector] : items) {
    const std::string base = base_name(entry, selector, dest);
    std::string name = base;
    for (uint32_t n = 1; taken(name); ++n) {
      if (n > 999) return Error::fmt("no free name to restore {} to", entry.path);
      name = engine::trash::restored_name(base, n);
    }
    BRIMLO_TRY(names::check_vault_path(name));
    chosen.insert(name);
    out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::string> Engine::file_content_hash(const vault::FolderKeys& keys, const fs::path& path) {
  env::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  crypto::KeyedHasher hasher(keys.dedup_key().bytes());
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::span(buf.data(), static_cast<size_t>(n)));
  }
  return hex::encode(hasher.finalize());
}

std::vector<fs::path> Engine::local_copies(const vault::FolderKeys& keys, const TrashEntry& entry) const {
  const fs::path dir = home_ / "trash" / keys.folder_id().str();
  const bool windows = names::LocalRules::detect(dir).windows;
  const std::string encoded(windows ? std::string(names::windows_encode_path(entry.path)) : entry.path);
  auto joined = names::checked_join(dir, encoded);
  if (!joined.ok() || !joined->has_filename() || !joined->has_parent_path()) return {};
  const size_t slash = entry.path.rfind('/');
  const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);

  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(joined->parent_path(), ec);
  if (ec) return {};
  for (const fs::directory_entry& candidate : it) {
    std::string seen = candidate.path().filename().string();
    if (windows) seen = std::string(names::windows_decode_path(seen));
    if (seen.size() < name.size() + 2 || !seen.starts_with(name) || seen[name.size()] != '.') continue;
    const std::string_view digits = std::string_view(seen).substr(name.size() + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code fe;
    if (!fs::is_regular_file(fs::symlink_status(candidate.path(), fe)) || fe) continue;
    if (fs::file_size(candidate.path(), fe) != entry.size || fe) continue;
    if (file_content_hash(keys, candidate.path()) != entry.content_hash) continue;
    out.push_back(candidate.path());
  }
  return out;
}

bool Engine::needs_cold_read(const std::set<std::string>& holders, const manifest::ChunkRef& block) const {
  (void)block;  // no block cache on this device yet: every block is read from a holder
  if (holders.empty()) return false;
  bool cold = false;
  for (const StorageSpec& spec : config_.storages) {
    if (!holders.contains(spec.name())) continue;
    if (spec.is_cold())
      cold = true;
    else if (!engine::is_carrier(spec))
      return false;
  }
  return cold;
}

Status Engine::plan_reads(const vault::FolderRecord& folder, const TrashEntry& entry, TrashRestorePlan& plan,
                          std::set<std::string>& cold) {
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  for (const manifest::ChunkRef& block : entry.chunks) {
    const std::set<std::string> holders =
        engine::folder3::block_copies3(*this, view, folder.folder_id.str(), block.object.str());
    if (needs_cold_read(holders, block)) {
      plan.cold_bytes += block.size;
      for (const StorageSpec& spec : config_.storages)
        if (holders.contains(spec.name()) && spec.is_cold()) cold.insert(spec.name());
    } else if (holders.empty() &&
               std::find(plan.unavailable.begin(), plan.unavailable.end(), entry.path) == plan.unavailable.end()) {
      plan.unavailable.push_back(entry.path);
    }
  }
  return {};
}

void Engine::plan_finish(TrashRestorePlan& plan, const std::set<std::string>& cold) const {
  plan.cold_storages.assign(cold.begin(), cold.end());
  std::vector<std::string> costs;
  for (const std::string& name : plan.cold_storages) {
    const auto price = storage_price(name);
    if (!price || (!price->egress_per_gb && !price->retrieval_per_gb)) continue;
    const double gib = static_cast<double>(plan.cold_bytes) / static_cast<double>(1ull << 30);
    const double cost = gib * (price->egress_per_gb.value_or(0) + price->retrieval_per_gb.value_or(0));
    costs.push_back(fmt::format("{:.2f} {}", cost, price->currency));
  }
  if (costs.empty())
    plan.read_cost.reset();
  else
    plan.read_cost = fmt::format("{}", fmt::join(costs, " or "));
}

Error Engine::cold_read_refusal(const TrashRestorePlan& plan) {
  std::string text = fmt::format("restoring needs a cold read: {} of it is kept only on cold storage {}",
                                 util::human_bytes(plan.cold_bytes), fmt::join(plan.cold_storages, ", "));
  if (plan.read_cost)
    text += fmt::format(" (reading it back costs about {}; cold storage may also take hours to make it readable)",
                        *plan.read_cost);
  text += "; confirm the cold read to restore it";
  return Error(std::move(text));
}

std::pair<std::vector<std::string>, bool> Engine::entry_storages(const vault::FolderRecord& folder,
                                                                 const std::vector<manifest::ChunkRef>& blocks) {
  auto view = ledger3().view3();
  if (!view.ok()) return {{}, false};
  std::set<std::string> all;
  bool cold_only = false;
  for (const manifest::ChunkRef& block : blocks) {
    std::set<std::string> holders = engine::folder3::block_copies3(*this, *view, folder.folder_id.str(), block.object.str());
    cold_only = cold_only || needs_cold_read(holders, block);
    all.merge(holders);
  }
  return {std::vector<std::string>(all.begin(), all.end()), cold_only};
}

Result<engine::trash::Planned> Engine::restore_plan_for(const vault::FolderRecord& folder, const fs::path& root,
                                                        const std::vector<std::string>& paths,
                                                        std::optional<std::string_view> to, int64_t now) {
  if (paths.empty()) return Error("name the files or directories to restore");
  std::vector<std::pair<TrashEntry, std::string>> taken;
  std::set<std::string> seen_paths;
  for (TrashEntry& entry : trash_sets(folder, now).live) {
    for (const std::string& given : paths) {
      const std::string_view stripped = engine::trash::strip_slashes(given);
      if (!engine::trash::path_selects(stripped, entry.path)) continue;
      if (seen_paths.insert(entry.path).second) taken.emplace_back(std::move(entry), std::string(stripped));
      break;
    }
  }
  if (taken.empty())
    return Error::fmt("nothing in the trash of {} matches {}", folder.name, fmt::join(paths, ", "));
  const std::vector<std::string> targets = BRIMLO_TRY(restore_targets(folder, root, taken, to));
  if (folder.key_hex.empty() && folder.epoch_keys.empty()) return engine::no_folder_key(folder.name);
  const vault::FolderKeys keys = BRIMLO_TRY(folder.keys());

  engine::trash::Planned out;
  TrashRestorePlan& plan = out.first;
  plan.folder = folder.name;
  std::set<std::string> cold;
  for (size_t i = 0; i < taken.size(); ++i) {
    TrashEntry& entry = taken[i].first;
    plan.files += 1;
    plan.bytes += entry.size;
    plan.targets.emplace_back(entry.path, targets[i]);
    std::optional<fs::path> copy;
    if (auto copies = local_copies(keys, entry); !copies.empty()) copy = std::move(copies.front());
    if (copy)
      plan.from_local_copies += 1;
    else
      BRIMLO_TRY(plan_reads(folder, entry, plan, cold));
    out.second.push_back({std::move(entry), targets[i], std::move(copy)});
  }
  plan_finish(plan, cold);
  return out;
}

Result<TrashRestorePlan> Engine::trash_restore_plan(std::string_view folder, const std::vector<std::string>& paths,
                                                    std::optional<std::string_view> to) {
  BRIMLO_TRY(trash_refresh(true));
  const auto [record, root] = BRIMLO_TRY(resolve_folder(folder));
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  auto planned = BRIMLO_TRY(restore_plan_for(record, root, paths, to, now));
  return std::move(planned.first);
}

json::Value TrashRestorePlan::to_json() const {
  json::Value j = json::Value::object();
  j["folder"] = folder;
  j["files"] = files;
  j["bytes"] = bytes;
  j["from_local_copies"] = from_local_copies;
  j["cold_storages"] = cold_storages;
  j["cold_bytes"] = cold_bytes;
  j["read_cost"] = read_cost ? json::Value(*read_cost) : json::Value(nullptr);
  json::Value pairs = json::Value::array();
  for (const auto& [from, target] : targets) pairs.push_back(json::Value::array({from, target}));
  j["targets"] = std::move(pairs);
  j["unavailable"] = unavailable;
  return j;
}

}  // namespace brimlo
