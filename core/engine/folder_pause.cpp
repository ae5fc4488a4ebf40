// The engine's side of folder safety: judging a folder's marker, the write
// gate, and holding, re-checking and reporting held deletions.
#include <algorithm>
#include <fstream>

#include "core/engine/deletion_guard.h"
#include "core/engine/engine.h"
#include "core/engine/folder_safety.h"
#include "core/engine/folder_state.h"
#include "core/manifest.h"
#include "core/names.h"
#include "core/names_local.h"

namespace brimlo {

namespace fsafe = engine::folder_safety;

const vault::FolderMount* Engine::folder_mount(std::string_view folder_id) const {
  for (const auto& mount : config_.folders)
    if (mount.folder_id == folder_id) return &mount;
  return nullptr;
}

bool Engine::keeps_no_marker(const vault::FolderRecord& record) const {
  return record.is_backup() || mount_is_encrypted(config_.folders, record.folder_id.str());
}

fsafe::MarkerVerdict Engine::verdict(const vault::FolderRecord& record, const std::filesystem::path& dir) const {
  std::error_code ec;
  const bool flag = std::filesystem::exists(marker_flag(home_, record.folder_id), ec);
  std::optional<fsafe::KnownFiles> known;
  std::optional<engine::FolderState> state;
  if (!flag) {
    auto read = load_state<engine::FolderState>(record.folder_id);
    if (read.ok()) {
      state = std::move(read).value();
      known.emplace();
      for (const auto& [path, file] : state->files)
        if (!file.deleted) known->live.push_back(path);
      known->local_names = &state->local_names;
    }
  }
  return fsafe::judge(record.folder_id, dir, flag, known);
}

void Engine::set_marker_flag(const std::filesystem::path& home, const Id& folder) {
  const std::filesystem::path flag = marker_flag(home, folder);
  std::error_code ec;
  if (std::filesystem::exists(flag, ec)) return;
  std::filesystem::create_directories(flag.parent_path(), ec);
  std::ofstream(flag, std::ios::binary).flush();  // a failure is tried again at the next resolution
}

fsafe::FolderPaused Engine::marker_pause(const vault::FolderRecord& record, const std::filesystem::path& dir,
                                      const fsafe::MarkerVerdict& verdict) const {
  return fsafe::marker_pause(record.name, dir, verdict);
}

Result<std::filesystem::path> Engine::repair_marker(std::string_view folder) {
  auto [record, dir] = BRIMLO_TRY(resolve_folder(folder));
  if (keeps_no_marker(record)) return Error::fmt("{} keeps its files encrypted on this device; it has no marker", record.name);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return Error::fmt("{} does not exist: mount the disk it is on, or detach the folder and attach it elsewhere",
                      names::display_path(dir));
  BRIMLO_TRY(fsafe::write_marker_for(dir, record.folder_id, record.name));
  set_marker_flag(home_, record.folder_id);
  return dir;
}

Result<std::pair<vault::FolderRecord, std::filesystem::path>> Engine::resolve_for_write(std::string_view folder) {
  auto found = BRIMLO_TRY(resolve_folder(folder));
  const auto& [record, dir] = found;
  if (is_held(record))
    return Error::fmt("folder {} is held while restic backs it up; try again when the backup is done", record.name);
  if (keeps_no_marker(record)) return found;
  const fsafe::MarkerVerdict v = verdict(record, dir);
  switch (v.kind) {
    case fsafe::MarkerVerdict::Kind::Matches:
      break;
    case fsafe::MarkerVerdict::Kind::WriteMarker:
      BRIMLO_TRY(fsafe::write_marker_for(dir, record.folder_id, record.name));
      break;
    case fsafe::MarkerVerdict::Kind::Missing:
    case fsafe::MarkerVerdict::Kind::Foreign:
      return fsafe::paused(marker_pause(record, dir, v));
  }
  set_marker_flag(home_, record.folder_id);
  return found;
}

std::optional<fsafe::FolderPaused> Engine::hold_local_deletions(const vault::FolderRecord& record,
                                                             const std::filesystem::path& dir,
                                                             engine::FolderState& state,
                                                             const std::vector<std::string>& paths) const {
  if (record.is_backup()) return std::nullopt;
  const vault::FolderMount* mount = folder_mount(record.folder_id.str());
  const vault::DeletionGuard guard = mount ? mount->guard() : vault::DeletionGuard::default_guard();
  auto held = engine::local_hold(guard, state, paths, static_cast<int64_t>(engine::now_secs()));
  if (!held) return std::nullopt;
  state.held = *held;
  return held_pause(record, dir, *held);
}

std::optional<fsafe::FolderPaused> Engine::hold_remote_deletions(
    const vault::FolderRecord& record, const std::filesystem::path& dir, engine::FolderState& state, const Id& device,
    const std::vector<std::pair<std::string, manifest::FileState>>& changes) const {
  std::map<std::string, manifest::FileState> remote;
  for (const auto& [path, theirs] : changes) {
    if (!theirs.deleted) continue;
    auto ours = state.files.find(path);
    if (ours == state.files.end() || ours->second.deleted) continue;
    if (manifest::merge(ours->second, theirs).type != manifest::MergeOutcome::Type::TakeRemote) continue;
    remote.insert_or_assign(path, theirs);
  }
  if (remote.empty()) return std::nullopt;
  const vault::FolderMount* mount = folder_mount(record.folder_id.str());
  const vault::DeletionGuard guard = mount ? mount->guard() : vault::DeletionGuard::default_guard();
  const uint64_t live = state.live_files();
  if (!engine::guard_trips(guard, remote.size(), live)) return std::nullopt;
  engine::HeldDeletions held;
  held.from_device = device;
  held.detected_utc = static_cast<int64_t>(engine::now_secs());
  held.of_files = live;
  for (const auto& [path, _] : remote) held.paths.push_back(path);
  held.remote = std::move(remote);
  state.held = held;
  return held_pause(record, dir, held);
}

Status Engine::check_held(const vault::FolderRecord& record, const std::filesystem::path& dir,
                          engine::FolderState& state) const {
  if (!state.held) return {};
  if (!state.held->from_device) {
    const names::LocalRules rules = names::LocalRules::detect(dir);
    std::vector<std::string> still;
    for (const auto& path : state.held->paths)
      if (!fsafe::present_on_disk(dir, state.local_names, rules, path)) still.push_back(path);
    if (still.empty()) {
      state.held.reset();
      return save_state(record.folder_id, state);
    }
    if (still.size() != state.held->paths.size()) {
      state.held->paths = std::move(still);
      BRIMLO_TRY(save_state(record.folder_id, state));
    }
  }
  return fsafe::paused(held_pause(record, dir, *state.held));
}

fsafe::FolderPaused Engine::held_pause(const vault::FolderRecord& record, const std::filesystem::path& dir,
                                    const engine::HeldDeletions& held) const {
  const std::string device = held.from_device ? device_name_of(*held.from_device) : std::string();
  return engine::held_pause(record.name, dir, held, device);
}

std::optional<fsafe::FolderPaused> Engine::pause_of(const vault::FolderRecord& record, const std::filesystem::path& dir,
                                                 const engine::FolderState& state) const {
  if (!keeps_no_marker(record)) {
    const fsafe::MarkerVerdict v = verdict(record, dir);
    if (v.kind == fsafe::MarkerVerdict::Kind::Missing || v.kind == fsafe::MarkerVerdict::Kind::Foreign)
      return marker_pause(record, dir, v);
  }
  if (state.held) return held_pause(record, dir, *state.held);
  return std::nullopt;
}

std::string Engine::device_name_of(const Id& device) const {
  for (const auto* map : {&device_cache_.devices, &device_cache_.members}) {
    auto it = map->find(device);
    if (it != map->end()) return it->second.name;
  }
  return "device " + fsafe::first_chars(device.str(), 8);
}

std::optional<engine::HeldSummary> Engine::held_summary(const engine::FolderState& state) const {
  if (!state.held) return std::nullopt;
  std::optional<std::string> device;
  if (state.held->from_device) device = device_name_of(*state.held->from_device);
  return engine::summarize_held(*state.held, std::move(device));
}

Status Engine::set_deletion_guard(std::string_view folder, std::optional<vault::DeletionGuard> guard) {
  return exclusive([&](Engine&) -> Status {
    auto [record, dir] = BRIMLO_TRY(resolve_folder(folder));
    for (auto& mount : config_.folders) {
      if (mount.folder_id != record.folder_id.str()) continue;
      if (!guard || *guard == vault::DeletionGuard::default_guard())
        mount.deletion_guard.reset();
      else
        mount.deletion_guard = guard;
    }
    return config_.save(home_);
  });
}

Result<engine::FolderChanges> Engine::folder_changes(std::string_view folder) {
  auto [record, dir] = BRIMLO_TRY(resolve_folder(folder));
  const engine::FolderState state = BRIMLO_TRY(load_state<engine::FolderState>(record.folder_id));
  engine::FolderChanges out;
  out.folder = record.name;
  const vault::FolderMount* mount = folder_mount(record.folder_id.str());
  out.mode = mount ? mount->mode : vault::FolderMode::Normal;
  out.deletion_guard = mount ? mount->guard() : vault::DeletionGuard::default_guard();
  out.paused = pause_of(record, dir, state);
  out.held = held_summary(state);
  if (state.held) out.held_paths = state.held->paths;
  for (const auto& [path, kind] : state.local_changes) out.local_changes.push_back({path, kind});
  for (const auto& [path, theirs] : state.not_applied) {
    engine::ChangeKind kind = engine::ChangeKind::Added;
    if (theirs.deleted) {
      kind = engine::ChangeKind::Deleted;
    } else if (auto ours = state.files.find(path); ours != state.files.end() && !ours->second.deleted) {
      kind = engine::ChangeKind::Modified;
    }
    out.remote_not_applied.push_back({path, kind});
  }
  return out;
}

}  // namespace brimlo
