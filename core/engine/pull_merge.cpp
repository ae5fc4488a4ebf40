#include "core/engine/pull_merge.h"

#include <optional>

#include "core/engine/block_cache/engine_cache.h"
#include "core/log.h"
#include "core/vault/folder_keys.h"

namespace brimlo::engine::pull {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "brimlo::engine::pull_merge";

manifest::FileState stamped(manifest::FileState copy, const std::string& path, const Id& me, uint64_t t) {
  copy.path = path;
  copy.version = {{me, t}};
  copy.modified_by = me;
  copy.modified_clock = t;
  return copy;
}

Status encrypted_conflict(const FolderRun& run, FolderState& state, const std::string& path,
                          const manifest::FileState& loser, PullReport& report) {
  const std::string cp = manifest::conflict_path(path, loser);
  auto it = state.files.find(cp);
  const bool recorded =
      it != state.files.end() && it->second.content_hash == loser.content_hash && state.local_index.contains(path);
  const uint64_t t = BRIMLO_TRY(run.e.tick());
  manifest::FileState copy = stamped(loser, cp, run.e.local_vault().device_id, t);
  bool cached = false;
  if (!recorded && !run.selective()) {
    const auto job = block_cache::engine_job(run.e, run.folder, run.keys, run.storages);
    cached = block_cache::cache_file(job, copy, report).ok();
  }
  if (recorded || cached)
    state.local_index[cp] = LocalIndexEntry{copy.size, copy.mtime, copy.content_hash, std::nullopt};
  state.files[cp] = std::move(copy);
  return {};
}

// The conflict copy of a plain folder: either a plan to move the local file
// itself to the conflict path, or the loser written there now.
Result<std::optional<Aside>> plain_conflict(const FolderRun& run, FolderState& state, const std::string& path,
                                            const manifest::FileState& loser, bool loser_is_local,
                                            PullReport& report) {
  const std::string cp = manifest::conflict_path(path, loser);
  const fs::path placed = BRIMLO_TRY(place(run.rules, run.root, state, cp, &report.renamed_locally));
  std::error_code ec;
  fs::create_directories(placed.parent_path(), ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("create {}", placed.parent_path().string()));
  const fs::path lp = disk_of(run.rules, run.root, state, path);
  auto listed = state.files.find(cp);
  const bool copy_listed = listed != state.files.end() && listed->second.content_hash == loser.content_hash;
  // The losing local version is still the file on disk: moving it aside keeps
  // it without fetching content that may not have been uploaded yet.
  auto idx = state.local_index.find(path);
  const bool local_loser_on_disk = loser_is_local && idx != state.local_index.end() &&
                                   idx->second.content_hash == loser.content_hash &&
                                   disk_matches_index(lp, idx->second);
  if ((copy_listed || local_loser_on_disk) && present(lp)) return std::optional(Aside{lp, placed});

  Status written;
  if (loser.meta && loser.meta->symlink) {
    auto link = fsmeta::write_link(placed, *loser.meta->symlink);
    if (!link.ok()) written = std::move(link).error();
  } else {
    auto cp_idx = state.local_index.find(cp);
    written = download_to_guarded(run, placed, loser, cp_idx == state.local_index.end() ? nullptr : &cp_idx->second,
                                  nullptr, report);
  }
  if (!written.ok()) {
    report.files_unavailable.push_back(fmt::format("{}: {}", cp, written.error().full()));
    manifest::FileState waiting = loser;
    waiting.path = cp;
    state.pending_remote[cp] = std::move(waiting);
    return std::optional<Aside>();
  }
  BRIMLO_TRY(record_conflict_copy(run, state, cp, loser, placed, report));
  return std::optional<Aside>();
}

// The winning version when its content is already what the state holds.
bool settle_without_content(const FolderRun& run, FolderState& state, const std::string& path,
                            const manifest::FileState& w, PullReport& report) {
  auto it = state.files.find(path);
  if (it == state.files.end() || it->second.content_hash != w.content_hash || it->second.deleted != w.deleted)
    return false;
  if (!w.deleted) {
    if (run.encrypted()) {
      if (!state.local_index.contains(path)) return false;
    } else {
      const fs::path lp = disk_of(run.rules, run.root, state, path);
      if (!present(lp)) return false;
      auto observed = settle_meta(run, lp, w, report.metadata_problems);
      if (auto idx = state.local_index.find(path); idx != state.local_index.end()) idx->second.meta_seen = observed;
    }
  }
  state.files[path] = w;
  return true;
}

Status merge_entry(const FolderRun& run, FolderState& state, const std::string& path,
                   const manifest::FileState& remote, PullReport& report) {
  std::optional<manifest::FileState> local;
  if (auto it = state.files.find(path); it != state.files.end()) local = it->second;
  const manifest::MergeOutcome m = manifest::merge(local, remote);
  if (m.type == manifest::MergeOutcome::Type::KeepLocal) return {};
  if (m.type == manifest::MergeOutcome::Type::TakeRemote) return apply_remote_aside(run, state, remote, report, nullptr);

  ++report.conflicts;
  BRIMLO_TRY(drop_local_change(run, state, path));
  std::optional<Aside> plan;
  if (m.conflict) {
    if (run.encrypted()) {
      BRIMLO_TRY(encrypted_conflict(run, state, path, *m.conflict, report));
    } else {
      const bool loser_is_local = local && *m.conflict == *local;
      plan = BRIMLO_TRY(plain_conflict(run, state, path, *m.conflict, loser_is_local, report));
    }
  }
  const manifest::FileState& w = *m.state;
  if (settle_without_content(run, state, path, w, report)) return {};
  Status applied = apply_remote_aside(run, state, w, report, plan ? &*plan : nullptr);
  if (plan && plan->moved) {
    const std::string cp = manifest::conflict_path(path, *m.conflict);
    BRIMLO_TRY(record_conflict_copy(run, state, cp, *m.conflict, plan->aside_path, report));
  }
  return applied;
}

}  // namespace

bool skip_ignored(ignore_rules::Matcher* matcher, FolderState& state, const manifest::FileState& remote, PullReport& report) {
  if (!matcher || !matcher->explain(remote.path, false).ignored) return false;
  if (hold_back(state, remote)) report.files_ignored.push_back(remote.path);
  state.pending_remote.erase(remote.path);
  return true;
}

void merge_or_defer(const FolderRun& run, FolderState& state, const std::string& path,
                    const manifest::FileState& remote, PullReport& report) {
  Status s = merge_entry(run, state, path, remote, report);
  if (s.ok()) return;
  log::warn(kLog, "{} was not merged: {}", path, s.error().full());
  report.files_unavailable.push_back(fmt::format("{}: {}", path, s.error().full()));
  if (!state.pending_remote.contains(path)) state.pending_remote[path] = remote;
}

}  // namespace brimlo::engine::pull
