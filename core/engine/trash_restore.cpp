// Carrying out a restore: each planned entry is rebuilt in a temporary file,
// checked against the content hash its entry recorded, and only then moved to
// its target, never over a file that appeared meanwhile; the entries that came
// back are recorded as restored and published.
#include "core/engine/trash_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/activity.h"
#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/engine/fetch/fetch.h"
#include "core/engine/folder_state.h"
#include "core/engine/push_report.h"
#include "core/engine/scan.h"
#include "core/engine/trash_cache.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/names.h"
#include "core/names_local.h"
#include "core/storage.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace fs = std::filesystem;

namespace {

const std::string kPlaceholderSuffix = ".brimlo-placeholder";

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void set_mtime(const fs::path& p, int64_t mtime) {
  env::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return;
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(mtime / 1'000'000'000), static_cast<long>(mtime % 1'000'000'000)}};
  (void)::futimens(fd.get(), times);
}

// Moves the checked file to `to` without ever replacing what is there: false
// when something is. Across file systems the content is first copied beside
// the target, then moved the same way.
Result<bool> place_no_replace(const fs::path& temp, const fs::path& to) {
  auto moved = env::rename_no_replace(temp, to);
  if (moved.ok()) return *moved;
  std::error_code ec;
  if (!fs::exists(temp, ec)) return std::move(moved).error();
  auto beside = BRIMLO_TRY(util::temp_beside(to, "restore"));
  util::RemoveOnDrop drop(beside.path);
  beside.file.reset();
  fs::copy_file(temp, beside.path, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("copy the restored file to {}", to.string()));
  const bool placed = BRIMLO_TRY(env::rename_no_replace(beside.path, to));
  (void)drop.take();
  remove_quietly(temp);
  return placed;
}

}  // namespace

Status Engine::restore_from_blocks(const vault::FolderKeys& keys, const std::vector<manifest::ChunkRef>& blocks,
                                   const fs::path& path, const OpenedStorages& storages) {
  env::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Error::os(errno).context(fmt::format("create {}", path.string()));
  std::vector<engine::fetch::NamedStorage> named;
  for (const auto& [spec, storage] : storages) named.push_back({spec.name(), storage.get()});
  engine::fetch::FetchStats stats;
  for (const manifest::ChunkRef& block : blocks) {
    const std::string short_id = block.chunk.str().substr(0, 8);
    auto fetched = engine::fetch::fetch_object(nullptr, block.object.str(), named, stats);
    if (auto* failed = std::get_if<engine::fetch::Failed>(&fetched)) return std::move(failed->error);
    if (auto* pool = std::get_if<engine::fetch::PoolFailed>(&fetched)) return std::move(pool->error);
    if (std::holds_alternative<engine::fetch::Missing>(fetched))
      return Error::fmt("block {} is not available on any readable storage", short_id);
    const auto& sealed = std::get<engine::fetch::Sealed>(fetched).bytes;
    if (hex::encode(crypto::blake3(sealed)) != block.object.str())
      return Error::fmt("block {} failed its check", short_id);
    const auto plain = BRIMLO_TRY(chunk_seal::open_chunk(keys, local_vault_.vault_id.str(), block.chunk.str(),
                                                         block.epoch, block.size, sealed));
    if (int err = env::write_all(fd.get(), plain)) return Error::os(err);
  }
  if (int err = env::full_sync_retrying(fd.get())) return Error::os(err);
  if (int err = fd.reset()) return Error::os(err);
  return {};
}

Result<TrashRestoreReport> Engine::trash_restore(std::string_view folder_name, const std::vector<std::string>& paths,
                                                 std::optional<std::string_view> to, bool confirm_cold_read) {
  BRIMLO_TRY(ensure_active());
  BRIMLO_TRY(trash_refresh(true));
  const auto [folder, root] = BRIMLO_TRY(resolve_for_write(folder_name));
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  auto [plan, items] = BRIMLO_TRY(restore_plan_for(folder, root, paths, to, now));
  if (!plan.cold_storages.empty() && !confirm_cold_read) return cold_read_refusal(plan);
  const vault::FolderKeys keys = BRIMLO_TRY(folder.keys());
  if (mount_is_encrypted(config_.folders, folder.folder_id.str()))
    return Error::fmt("folder {} is kept encrypted on this device; restoring into it needs the engine's own write",
                      folder.name);
  const OpenedStorages storages = BRIMLO_TRY(open_storages(confirm_cold_read));

  TrashRestoreReport report;
  report.folder = folder.name;
  report.cold_read = !plan.cold_storages.empty();
  activity::Guard task = activity::start("trash_restore", folder.name, plan.bytes, activity::Unit::Bytes);
  const fs::path trash_dir = home_ / "trash";
  BRIMLO_TRY(util::private_dir(trash_dir));
  const fs::path work = trash_dir / ".restore";
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("create {}", work.string()));
  const names::LocalRules rules = names::LocalRules::detect(root);
  const names::NameProbe probe = [](const fs::path& at, const fs::path& path) { return names::default_probe(at, path); };

  std::vector<std::pair<std::string, int64_t>> restored;
  for (const engine::trash::RestoreItem& item : items) {
    const TrashEntry& entry = item.entry;
    task.task().add(entry.size);
    const fs::path temp = work / fmt::format("{}-{}", ::getpid(), entry.id);
    Status rebuilt = [&]() -> Status {
      if (!item.local_copy) return restore_from_blocks(keys, entry.chunks, temp, storages);
      std::error_code copy_ec;
      fs::copy_file(*item.local_copy, temp, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec) return Error::os(copy_ec.value()).context(fmt::format("copy {}", item.local_copy->string()));
      return {};
    }();
    if (!rebuilt.ok()) {
      remove_quietly(temp);
      report.unavailable.push_back(fmt::format("{}: {}", entry.path, rebuilt.error().full()));
      continue;
    }
    if (file_content_hash(keys, temp) != entry.content_hash) {
      remove_quietly(temp);
      report.unavailable.push_back(fmt::format("{}: the restored content did not match", entry.path));
      continue;
    }
    (item.local_copy ? report.from_local_copies : report.from_storages) += 1;

    auto state = BRIMLO_TRY(load_state<engine::FolderState>(folder.folder_id));
    const auto placed = BRIMLO_TRY(state.local_names.place_with(root, rules.windows, rules.case_insensitive,
                                                                item.target, probe));
    BRIMLO_TRY(save_state(folder.folder_id, state));
    // Joined without following links: a linked directory inside the folder never sends the file elsewhere.
    const fs::path local = BRIMLO_TRY(names::checked_join(root, placed.local.value_or(item.target)));
    auto appeared = [&] {
      remove_quietly(temp);
      report.unavailable.push_back(fmt::format("{}: {} appeared meanwhile", entry.path, item.target));
    };
    if (something_at(local) || something_at(local.string() + kPlaceholderSuffix)) {
      appeared();
      continue;
    }
    fs::create_directories(local.parent_path(), ec);
    if (ec) return Error::os(ec.value()).context(fmt::format("create {}", local.parent_path().string()));
    BRIMLO_TRY(names::checked_join(root, placed.local.value_or(item.target)));
    if (!BRIMLO_TRY(place_no_replace(temp, local))) {
      appeared();
      continue;
    }
    if (entry.mtime > 0) set_mtime(local, entry.mtime);
    if (item.local_copy) remove_quietly(*item.local_copy);
    report.restored.push_back({entry.path, item.target, entry.size});
    report.bytes += entry.size;
    restored.emplace_back(entry.id, entry.deleted_utc);
  }

  TrashCache cache = load_trash_cache(home_, folder.folder_id);
  for (const auto& [id, deleted_utc] : restored) {
    cache.own_removed.insert_or_assign(id, TrashRemoval{now, local_vault_.device_id.str(), true, deleted_utc,
                                                        clock_.next});
    cache.queued.insert(id);
  }
  BRIMLO_TRY(save_trash_cache(home_, folder.folder_id, cache));
  // The push scans the restored files in, uploads them and publishes the removals.
  BRIMLO_TRY(push_with_scan(folder.folder_id.str(), std::nullopt));
  return report;
}

json::Value TrashRestoreReport::to_json() const {
  json::Value j = json::Value::object();
  j["folder"] = folder;
  json::Value files = json::Value::array();
  for (const RestoredFile& f : restored) files.push_back({{"from", f.from}, {"to", f.to}, {"size", f.size}});
  j["restored"] = std::move(files);
  j["bytes"] = bytes;
  j["from_local_copies"] = from_local_copies;
  j["from_storages"] = from_storages;
  j["cold_read"] = cold_read;
  j["unavailable"] = unavailable;
  return j;
}

}  // namespace brimlo
