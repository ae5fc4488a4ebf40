#include "core/engine/pull_apply.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/engine/block_cache/engine_cache.h"
#include "core/engine/download.h"
#include "core/engine/scan.h"
#include "core/fsmeta.h"
#include "core/names.h"
#include "core/pool_files.h"
#include "core/util.h"
#include "core/vault/folder_keys.h"

namespace brimlo::engine::pull {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChanged = "changed while syncing; nothing was overwritten";

bool is_link(const manifest::FileState& f) { return f.meta && f.meta->symlink; }

fsmeta::MetaSettings meta_settings(const FolderRun& run) {
  const auto* mount = run.mount();
  return mount ? mount->meta : fsmeta::MetaSettings{};
}

std::optional<LocalIndexEntry> index_of(const FolderState& state, const std::string& path) {
  auto it = state.local_index.find(path);
  return it == state.local_index.end() ? std::nullopt : std::optional(it->second);
}

// The local name of a vault path without recording one.
std::string local_name(const FolderRun& run, const FolderState& state, const std::string& path) {
  if (auto it = state.local_names.map.find(path); it != state.local_names.map.end()) return it->second;
  if (run.rules.windows) return std::string(names::windows_encode_path(path).view());
  return path;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A write that failed: the remote version waits, and the report says why.
void defer(const FolderRun& run, FolderState& state, const manifest::FileState& remote, const Error& error,
           PullReport& report) {
  if (error.has(ErrorKind::LowSpace)) {
    report.waiting_for_space(freespace::Place::folder(run.folder.name).label);
  } else {
    if (auto pool = pool_error(error); pool && pool->kind == PoolError::Kind::NeedsDisk) {
      const std::string disk = fmt::format("{} ({})", pool->label, pool->place);
      if (std::find(report.disks_needed.begin(), report.disks_needed.end(), disk) == report.disks_needed.end())
        report.disks_needed.push_back(disk);
    }
    report.files_unavailable.push_back(fmt::format("{}: {}", remote.path, error.full()));
  }
  state.pending_remote[remote.path] = remote;
}

void applied(FolderState& state, manifest::FileState remote) {
  state.pending_remote.erase(remote.path);
  const std::string path = remote.path;
  state.files[path] = std::move(remote);
}

Status apply_encrypted(const FolderRun& run, FolderState& state, manifest::FileState remote, PullReport& report) {
  const std::string path = remote.path;
  if (remote.deleted) {
    if (state.local_index.erase(path) > 0) ++report.files_deleted;
    applied(state, std::move(remote));
    return {};
  }
  if (run.selective() && !state.pinned.contains(path) && !state.local_index.contains(path)) {
    state.local_index.erase(path);
    applied(state, std::move(remote));
    ++report.files_updated;
    return {};
  }
  const auto job = block_cache::engine_job(run.e, run.folder, run.keys, run.storages);
  Status cached = block_cache::cache_file(job, remote, report);
  if (!cached.ok()) {
    defer(run, state, remote, cached.error(), report);
    return {};
  }
  state.local_index[path] = LocalIndexEntry{remote.size, remote.mtime, remote.content_hash, std::nullopt};
  applied(state, std::move(remote));
  ++report.files_updated;
  return {};
}

Status apply_deletion(const FolderRun& run, FolderState& state, manifest::FileState remote, PullReport& report,
                      bool was_link) {
  const std::string path = remote.path;
  const fs::path local = BRIMLO_TRY(names::checked_join(run.root, local_name(run, state, path)));
  remove_quietly(placeholder_path(local));
  if (was_link) remove_quietly(fsmeta::note_path(local));
  if (present(local)) {
    if (!disk_matches_index(local, index_of(state, path))) {
      report.files_unavailable.push_back(fmt::format("{}: {}", path, kChanged));
      state.pending_remote[path] = std::move(remote);
      return {};
    }
    BRIMLO_TRY(move_to_trash(run.e, run.folder.folder_id, local));
    remove_empty_parents(run.root, local);
    ++report.files_deleted;
  }
  state.local_names.forget(run.rules.windows, path);
  state.local_index.erase(path);
  applied(state, std::move(remote));
  return {};
}

// Content already here: the index says the remote hash, and the file on disk
// is the regular file the index describes, of a live regular version.
bool content_here(const FolderState& state, const manifest::FileState& remote, const fs::path& local) {
  auto idx = state.local_index.find(remote.path);
  auto live = state.files.find(remote.path);
  if (idx == state.local_index.end() || live == state.files.end()) return false;
  if (idx->second.content_hash != remote.content_hash || live->second.deleted || is_link(live->second)) return false;
  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return static_cast<uint64_t>(st.st_size) == idx->second.size &&
         mtime_ns_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) == idx->second.mtime;
}

Status apply_file(const FolderRun& run, FolderState& state, manifest::FileState remote, PullReport& report,
                  Aside* aside, const fs::path& local, bool was_link) {
  const std::string path = remote.path;
  if (was_link) remove_quietly(fsmeta::note_path(local));
  if (run.selective() && !state.pinned.contains(path) && !present(local)) {
    BRIMLO_TRY(write_placeholder(local, remote.size, remote.mtime));
    state.local_index.erase(path);
    applied(state, std::move(remote));
    ++report.files_updated;
    return {};
  }
  const std::optional<LocalIndexEntry> entry = index_of(state, path);
  Status written;
  if (content_here(state, remote, local)) {
    if (!disk_matches_index(local, entry)) written = Error(std::string(kChanged));
  } else {
    written = download_to_guarded(run, local, remote, entry ? &*entry : nullptr, aside, report);
  }
  if (!written.ok()) {
    defer(run, state, remote, written.error(), report);
    return {};
  }
  remove_quietly(placeholder_path(local));
  auto observed = settle_meta(run, local, remote, report.metadata_problems);
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) return Error::os(errno).context(fmt::format("read {}", local.string()));
  state.local_index[path] = LocalIndexEntry{static_cast<uint64_t>(st.st_size),
                                            mtime_ns_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), remote.content_hash,
                                            std::move(observed)};
  applied(state, std::move(remote));
  ++report.files_updated;
  return {};
}

Status apply_link(const FolderRun& run, FolderState& state, manifest::FileState remote, PullReport& report,
                  Aside* aside, const fs::path& local) {
  const std::string path = remote.path;
  remove_quietly(placeholder_path(local));
  if (aside) {
    if (Status moved = aside->move_away(); !moved.ok()) {
      report.files_unavailable.push_back(fmt::format("{}: {}", path, moved.error().full()));
      state.pending_remote[path] = std::move(remote);
      return {};
    }
  }
  auto note = fsmeta::write_link(local, *remote.meta->symlink);
  if (!note.ok()) {
    if (aside) aside->put_back();
    report.files_unavailable.push_back(fmt::format("{}: {}", path, note.error().full()));
    return {};
  }
  if (*note) {
    report.links_as_notes.push_back(path);
    state.local_index.erase(path);
  } else {
    auto observed = settle_meta(run, local, remote, report.metadata_problems);
    struct stat st {};
    if (::lstat(local.c_str(), &st) != 0) return Error::os(errno).context(fmt::format("read {}", local.string()));
    state.local_index[path] = LocalIndexEntry{0, mtime_ns_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                                              remote.content_hash, std::move(observed)};
  }
  applied(state, std::move(remote));
  ++report.files_updated;
  return {};
}

}  // namespace

Status apply_remote_aside(const FolderRun& run, FolderState& state, manifest::FileState remote, PullReport& report,
                          Aside* aside) {
  if (run.encrypted()) return apply_encrypted(run, state, std::move(remote), report);
  const std::string path = remote.path;
  BRIMLO_TRY(names::check_vault_path(path));
  BRIMLO_TRY(check_no_link_above(run.rules, run.root, state.local_names, path));
  const auto live = state.files.find(path);
  const bool was_link = live != state.files.end() && is_link(live->second);
  BRIMLO_TRY(drop_local_change(run, state, path));
  if (remote.deleted) return apply_deletion(run, state, std::move(remote), report, was_link);

  const fs::path local = BRIMLO_TRY(place(run.rules, run.root, state, path, &report.renamed_locally));
  if (!is_link(remote)) return apply_file(run, state, std::move(remote), report, aside, local, was_link);
  if (meta_settings(run).symlinks && fsmeta::Caps{}.symlinks)
    return apply_link(run, state, std::move(remote), report, aside, local);
  if (hold_back(state, remote)) report.links_skipped.push_back(path);
  state.pending_remote.erase(path);
  return {};
}

Status download_to_guarded(const FolderRun& run, const fs::path& target, const manifest::FileState& file,
                           const LocalIndexEntry* index, Aside* aside, PullReport& report) {
  download::Request r{run.keys,
                      run.e.local_vault().vault_id.str(),
                      target,
                      file,
                      run.storages,
                      nullptr,
                      run.stats,
                      freespace::Place::folder(run.folder.name),
                      run.e.folder_min_free(run.folder.folder_id.str()),
                      std::nullopt,
                      download::PlaceGuard::Index};
  r.index = index;
  r.aside = aside;
  return download::download_file(r, report);
}

Status record_conflict_copy(const FolderRun& run, FolderState& state, const std::string& conflict_path,
                            const manifest::FileState& local, const fs::path& aside_path, PullReport& report) {
  const uint64_t t = BRIMLO_TRY(run.e.tick());
  const Id& me = run.e.local_vault().device_id;
  manifest::FileState copy = local;
  copy.path = conflict_path;
  copy.version = {{me, t}};
  copy.modified_by = me;
  copy.modified_clock = t;
  auto observed = settle_meta(run, aside_path, copy, report.metadata_problems);
  struct stat st {};
  if (::lstat(aside_path.c_str(), &st) != 0)
    return Error::os(errno).context(fmt::format("read {}", aside_path.string()));
  state.local_index[conflict_path] = LocalIndexEntry{static_cast<uint64_t>(st.st_size),
                                                     mtime_ns_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                                                     copy.content_hash, std::move(observed)};
  state.files[conflict_path] = std::move(copy);
  return {};
}

std::optional<fsmeta::FileMeta> settle_meta(const FolderRun& run, const fs::path& local,
                                            const manifest::FileState& version, std::vector<std::string>& problems) {
  const fsmeta::MetaSettings settings = meta_settings(run);
  const fsmeta::Caps caps;
  if (version.meta)
    for (const auto& problem : fsmeta::apply(local, *version.meta, caps, settings))
      problems.push_back(fmt::format("{}: {}", version.path, problem));
  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0) return std::nullopt;
  fsmeta::OwnerNameCache names;
  return fsmeta::observe(local, st, caps, settings, names);
}

bool hold_back(FolderState& state, const manifest::FileState& remote) {
  if (auto it = state.ignored_remote.find(remote.path); it != state.ignored_remote.end()) {
    const auto order = manifest::compare(it->second.version, remote.version);
    if (order == manifest::VectorOrder::Equal || order == manifest::VectorOrder::Newer) return false;
  }
  state.ignored_remote[remote.path] = remote;
  return true;
}

Status drop_local_change(const FolderRun& run, FolderState& state, const std::string& path) {
  auto it = state.local_changes.find(path);
  if (it == state.local_changes.end()) return {};
  const ChangeKind kind = it->second;
  state.local_changes.erase(it);
  if (kind == ChangeKind::Deleted) return {};
  BRIMLO_TRY(names::check_vault_path(path));
  const fs::path local = disk_of(run.rules, run.root, state, path);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(local, ec))) return {};
  BRIMLO_TRY(move_to_trash(run.e, run.folder.folder_id, local));
  state.local_index.erase(path);
  return {};
}

Result<std::string> move_to_trash(const Engine& e, const Id& folder, const fs::path& local) {
  const fs::path dir = e.home() / "trash" / folder.str();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("create {}", dir.string()));
  const std::string name = util::random_suffix() + "-" + local.filename().string();
  fs::rename(local, dir / name, ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("move {} to the trash", local.string()));
  return name;
}

}  // namespace brimlo::engine::pull
