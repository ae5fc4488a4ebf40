// The last phase of a scan: which files are gone from disk and what becomes
// of them, and the local index the scan built.
#include "core/engine/scan_parts.h"
#include "core/log.h"

namespace brimlo::engine::scan_parts {

namespace {

std::vector<std::string> candidates(Scan& s) {
  std::vector<std::string> out;
  for (const auto& [path, file] : s.state.files) {
    if (file.deleted || s.seen.contains(path) || s.placeholders.contains(path) || s.kept.contains(path)) continue;
    if (s.matcher && s.matcher->explain(path, false).ignored) continue;
    if (unreadable_covers(s.state.unreadable, path)) continue;
    out.push_back(path);
  }
  return out;
}

// The old entries of kept paths, and of paths under unreadable ones, survive.
void carry_kept_and_unreadable(Scan& s) {
  for (const auto& path : s.kept)
    if (auto old = s.state.local_index.find(path); old != s.state.local_index.end()) s.new_index[path] = old->second;
  for (const auto& [path, entry] : s.state.local_index)
    if (unreadable_covers(s.state.unreadable, path)) s.new_index.try_emplace(path, entry);
}

}  // namespace

Status finish(Scan& s) {
  const std::vector<std::string> gone = candidates(s);
  if (s.state.deletions_deferred) {
    for (const auto& path : gone)
      if (auto old = s.state.local_index.find(path); old != s.state.local_index.end()) s.new_index[path] = old->second;
    carry_kept_and_unreadable(s);
    s.state.local_index = std::move(s.new_index);
    return s.host.record_history(s.record, std::move(s.replaced));
  }
  if (!s.state.unreadable.empty())
    log::warn(kTarget, {log::kv("folder", s.record.name)}, "scan: {} unreadable", s.state.unreadable.size());
  carry_kept_and_unreadable(s);
  if (s.receive_only) {
    for (const auto& path : gone) s.state.local_changes[path] = ChangeKind::Deleted;
    std::erase_if(s.state.local_changes,
                  [&](const auto& change) { return change.second == ChangeKind::Added && !s.seen.contains(change.first); });
    s.state.local_index = std::move(s.new_index);
    return {};
  }
  if (auto pause = s.host.hold_local_deletions(s.record, s.root, s.state, gone)) {
    BRIMLO_TRY(s.host.record_history(s.record, std::move(s.replaced)));
    s.state.local_index = std::move(s.new_index);
    BRIMLO_TRY(s.host.save_state(s.record.folder_id, s.state));
    return folder_safety::paused(std::move(*pause));
  }
  std::vector<Replaced> deleted;
  for (const auto& path : gone) {
    s.state.local_names.forget(s.rules.windows, path);
    const uint64_t tick = BRIMLO_TRY(s.host.tick());
    manifest::FileState& file = s.state.files[path];
    manifest::FileState tomb;
    tomb.path = path;
    tomb.version = file.version;
    tomb.version[s.host.device()] = tick;
    tomb.deleted = true;
    tomb.modified_by = s.host.device();
    tomb.modified_clock = tick;
    deleted.emplace_back(std::exchange(file, std::move(tomb)), tick);
    ++s.counts.changed;
  }
  s.state.local_index = std::move(s.new_index);
  BRIMLO_TRY(s.host.record_trash(s.record, s.state, deleted));
  return s.host.record_history(s.record, std::move(s.replaced));
}

}  // namespace brimlo::engine::scan_parts
