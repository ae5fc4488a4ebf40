// Settling deletions deferred by a failed pull: a file the state lists but
// the disk lacks is fetched back when another device still has it, and
// otherwise becomes a deletion written by this device.
#include <utility>
#include <vector>

#include "core/engine/folder_safety.h"
#include "core/engine/pull_merge.h"
#include "core/log.h"

namespace brimlo::engine::pull {

namespace {

constexpr std::string_view kLog = "brimlo::engine::pull_deferred";

// The version of a missing file that the other devices agree on, if any of them still has it.
std::optional<manifest::FileState> best_version(const std::map<manifest3::Id16, manifest3::WriterView>& others,
                                                const std::string& path) {
  std::optional<manifest::FileState> best;
  for (const auto& [device, view] : others) {
    auto it = view.files.find(path);
    if (it == view.files.end()) continue;
    manifest::FileState entry = it->second.to_state();
    if (entry.deleted) continue;
    if (!best) {
      best = std::move(entry);
      continue;
    }
    const auto m = manifest::merge(best, entry);
    if (m.type == manifest::MergeOutcome::Type::TakeRemote) best = std::move(entry);
    if (m.type == manifest::MergeOutcome::Type::Merged) best = *m.state;
  }
  return best;
}

}  // namespace

Status finish_deferred_deletions(const FolderRun& run, FolderState& state,
                                 const std::map<manifest3::Id16, manifest3::WriterView>& others, PullReport& report) {
  if (run.encrypted()) {
    state.deletions_deferred = false;
    return {};
  }
  std::vector<std::pair<std::string, manifest::FileState>> restore;
  std::vector<std::string> deletions;
  for (const auto& [path, file] : state.files) {
    if (file.deleted || unreadable_covers(state.unreadable, path)) continue;
    if (folder_safety::present_on_disk(run.root, state.local_names, run.rules, path)) continue;
    if (auto best = best_version(others, path))
      restore.emplace_back(path, std::move(*best));
    else
      deletions.push_back(path);
  }
  if (auto pause = run.e.hold_local_deletions(run.folder, run.root, state, deletions))
    return folder_safety::paused(std::move(*pause));

  const Id& me = run.e.local_vault().device_id;
  std::vector<trash::Deletion> trashed;
  for (const auto& path : deletions) {
    state.local_names.forget(run.rules.windows, path);
    const uint64_t t = BRIMLO_TRY(run.e.tick());
    manifest::FileState& entry = state.files.at(path);
    manifest::FileState gone;
    gone.path = path;
    gone.version = entry.version;
    gone.version[me] = t;
    gone.deleted = true;
    gone.modified_by = me;
    gone.modified_clock = t;
    trashed.emplace_back(std::exchange(entry, std::move(gone)), t);
  }
  BRIMLO_TRY(run.e.trash_record_deletions(run.folder, state, std::move(trashed)));

  bool failed = false;
  for (auto& [path, best] : restore) {
    Status s = apply_remote_aside(run, state, best, report, nullptr);
    if (s.ok()) continue;
    log::warn(kLog, "{} was not fetched after the failed pull: {}", path, s.error().full());
    report.files_unavailable.push_back(fmt::format("{}: {}", path, s.error().full()));
    if (!state.pending_remote.contains(path)) state.pending_remote[path] = best;
    failed = true;
  }
  state.deletions_deferred = failed;
  return {};
}

}  // namespace brimlo::engine::pull
