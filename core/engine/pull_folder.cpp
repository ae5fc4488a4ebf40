#include "core/engine/pull_folder.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/engine/block_cache/engine_cache.h"
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/folder_safety.h"
#include "core/engine/logged.h"
#include "core/engine/pull_merge.h"
#include "core/ledger3/view.h"
#include "core/log.h"
#include "core/record/kinds.h"
#include "core/vault/folder_keys.h"

namespace brimlo::engine::pull {

namespace {

constexpr std::string_view kLog = "brimlo::engine::pull_folder";
// A long merge saves its progress this often, so that what was written to
// disk is known to the next scan even when the pull stops early.
constexpr size_t kSaveEvery = 500;

std::vector<manifest::FileState> sorted_values(const std::map<std::string, manifest::FileState>& map) {
  std::vector<manifest::FileState> out;
  out.reserve(map.size());
  for (const auto& [path, entry] : map) out.push_back(entry);
  manifest::sort_by_recency(out);
  return out;
}

struct Pull {
  Engine& e;
  const vault::FolderRecord& record;
  const FolderRun& run;
  FolderState& state;
  PullReport& report;
  std::optional<ignore_rules::Matcher>& matcher;
  bool send_only = false;
  size_t since_save = 0;

  ignore_rules::Matcher* rules() { return matcher ? &*matcher : nullptr; }

  void merge(const std::string& path, const manifest::FileState& remote) {
    merge_or_defer(run, state, path, remote, report);
    if (++since_save < kSaveEvery) return;
    since_save = 0;
    if (Status s = e.save_state(record.folder_id, state); !s.ok())
      log::warn(kLog, "the progress of the pull of {} was not saved: {}", record.name, s.error().full());
  }

  void retry_pending() {
    for (const auto& entry : sorted_values(state.pending_remote)) {
      const std::string path = entry.path;
      if (send_only) {
        state.pending_remote.erase(path);
        state.not_applied[path] = entry;
        continue;
      }
      if (skip_ignored(rules(), state, entry, report)) continue;
      state.pending_remote.erase(path);
      auto live = state.files.find(path);
      const bool restore = !entry.deleted && !run.encrypted() && !state.local_index.contains(path) &&
                           live != state.files.end() && !live->second.deleted && live->second.version == entry.version;
      if (!restore) {
        merge(path, entry);
        continue;
      }
      if (Status s = apply_remote_aside(run, state, entry, report, nullptr); !s.ok()) {
        log::warn(kLog, "{} was not restored: {}", path, s.error().full());
        report.files_unavailable.push_back(fmt::format("{}: {}", path, s.error().full()));
        if (!state.pending_remote.contains(path)) state.pending_remote[path] = entry;
      }
    }
  }

  void retry_not_applied() {
    if (send_only) {
      std::erase_if(state.not_applied, [&](const auto& kv) {
        auto live = state.files.find(kv.first);
        const auto local = live == state.files.end() ? std::nullopt : std::optional(live->second);
        return manifest::merge(local, kv.second).type == manifest::MergeOutcome::Type::KeepLocal;
      });
      return;
    }
    const auto entries = sorted_values(state.not_applied);
    state.not_applied.clear();
    for (const auto& entry : entries)
      if (!skip_ignored(rules(), state, entry, report)) merge(entry.path, entry);
  }

  void retry_ignored() {
    if (send_only) return;
    const auto* mount = run.mount();
    const bool links = (mount ? mount->meta.symlinks : true) && fsmeta::Caps{}.symlinks;
    std::vector<manifest::FileState> picked;
    for (const auto& [path, entry] : state.ignored_remote) {
      if (matcher && matcher->explain(path, false).ignored) continue;
      if (entry.meta && entry.meta->symlink && !links) continue;
      picked.push_back(entry);
    }
    for (const auto& entry : picked) {
      state.ignored_remote.erase(entry.path);
      auto live = state.files.find(entry.path);
      const auto local = live == state.files.end() ? std::nullopt : std::optional(live->second);
      if (manifest::merge(local, entry).type != manifest::MergeOutcome::Type::TakeRemote) continue;
      if (Status s = apply_remote_aside(run, state, entry, report, nullptr); !s.ok()) {
        report.files_unavailable.push_back(fmt::format("{}: {}", entry.path, s.error().full()));
        if (!state.pending_remote.contains(entry.path)) state.pending_remote[entry.path] = entry;
      }
    }
  }

  // Commits what was gathered and keeps the state, then stops with the pause.
  Error stop_paused(Error pause) {
    if (auto c = e.commit3(); !c.ok()) return std::move(c).error();
    if (Status s = e.save_state(record.folder_id, state); !s.ok()) return std::move(s).error();
    return pause;
  }
};

// The paths to merge per other device: what newly applied records changed,
// and the whole manifest of a device whose sequence number passed `last_seen`.
std::map<manifest3::Id16, std::set<std::string>> paths_to_merge(const folder3::RecordsPulled& pulled,
                                                               const FolderState& state,
                                                               const manifest3::Id16& own) {
  auto out = pulled.changed;
  for (const auto& [device, view] : pulled.manifests.views) {
    if (device == own) continue;
    auto seen = state.last_seen.find(Id::from_text_unchecked(record::hex16(device)));
    if (seen != state.last_seen.end() && seen->second >= view.seq) continue;
    for (const auto& [path, entry] : view.files) out[device].insert(path);
  }
  return out;
}

}  // namespace

Result<PullReport> pull(Engine& e, std::string_view folder) {
  auto r = logged_on_with<PullReport>(
      "pull", folder, [&] { return e.exclusive([&](Engine& held) { return pull_folder(held, folder); }); },
      [](const PullReport& report) { return report.to_json(); });
  e.finish_storages();
  return r;
}

Result<PullReport> pull_folder(Engine& e, std::string_view folder) {
  BRIMLO_TRY(e.ensure_active());
  const auto [record, root] = BRIMLO_TRY(e.resolve_for_write(folder));
  FolderState state = BRIMLO_TRY(e.load_state<FolderState>(record.folder_id));
  BRIMLO_TRY(e.check_held(record, root, state));
  PullReport report;
  report.folder = record.name;

  const vault::FolderMount* mount = e.folder_mount(record.folder_id.str());
  const bool encrypted = mount && mount->encrypted;
  if (!encrypted) BRIMLO_TRY(e.scan(record, root, state));
  for (const Id& forked : BRIMLO_TRY(e.pull_ledger_once())) report.forked_devices.push_back(forked.str());
  if (!e.keyring().find(record.folder_id.str())) return report;

  const vault::FolderKeys keys = BRIMLO_TRY(record.keys());
  const Engine::OpenedStorages opened = BRIMLO_TRY(e.open_storages(false));
  const auto storages = block_cache::named_storages(opened);
  fetch::FetchStats stats;
  const FolderRun run{e, record, keys, root, storages, stats, rules_at(std::nullopt, root)};
  std::optional<ignore_rules::Matcher> matcher;
  if (!encrypted) matcher.emplace(root, mount ? mount->ignore_local : std::vector<std::string>{});
  Pull p{e, record, run, state, report, matcher};
  p.send_only = mount && mount->mode == vault::FolderMode::SendOnly;

  p.retry_pending();
  p.retry_not_applied();
  p.retry_ignored();

  const auto folder16 = record::parse_id16(record.folder_id.str());
  if (!folder16) return Error("a folder id is 16 bytes");
  const ledger3::LedgerView view = BRIMLO_TRY(e.ledger3().view3());
  const folder3::RecordsPulled pulled = BRIMLO_TRY(folder3::pull_folder_records(e, *folder16, view));
  const manifest3::Id16 own = e.ledger3().me3();
  for (const auto& [device, paths] : paths_to_merge(pulled, state, own)) {
    auto found = pulled.manifests.views.find(device);
    if (device == own || found == pulled.manifests.views.end()) continue;
    const manifest3::WriterView& manifest = found->second;
    const Id device_id = Id::from_text_unchecked(record::hex16(device));
    std::vector<manifest::FileState> entries;
    for (const auto& path : paths)
      if (auto it = manifest.files.find(path); it != manifest.files.end()) {
        entries.push_back(it->second.to_state());
        entries.back().path = path;
      }
    manifest::sort_by_recency(entries);
    if (!p.send_only) {
      std::vector<std::pair<std::string, manifest::FileState>> changes;
      for (const auto& entry : entries) changes.emplace_back(entry.path, entry);
      if (auto pause = e.hold_remote_deletions(record, root, state, device_id, changes))
        return p.stop_paused(folder_safety::paused(std::move(*pause)));
    }
    ++report.manifests_applied;
    for (const auto& entry : entries) {
      if (p.send_only) {
        auto live = state.files.find(entry.path);
        const auto local = live == state.files.end() ? std::nullopt : std::optional(live->second);
        if (manifest::merge(local, entry).type != manifest::MergeOutcome::Type::KeepLocal)
          state.not_applied[entry.path] = entry;
      } else if (!skip_ignored(p.rules(), state, entry, report)) {
        p.merge(entry.path, entry);
      }
    }
    state.last_seen[device_id] = manifest.seq;
  }

  if (encrypted) {
    const auto job = block_cache::engine_job(e, record, keys, storages);
    block_cache::cache_wanted(job, mount->selective, state, report);
  }
  if (state.deletions_deferred) {
    std::map<manifest3::Id16, manifest3::WriterView> others = pulled.manifests.views;
    others.erase(own);
    Status s = finish_deferred_deletions(run, state, others, report);
    if (!s.ok()) {
      if (folder_safety::paused_error(s.error())) return p.stop_paused(std::move(s).error());
      return std::move(s).error();
    }
  }
  // The state goes first: the files just written must be known to the next
  // scan even when the housekeeping below fails.
  BRIMLO_TRY(e.save_state(record.folder_id, state));
  BRIMLO_TRY(e.prune_carriers(record));
  BRIMLO_TRY(e.commit3());
  return report;
}

}  // namespace brimlo::engine::pull
