// The push of one folder: scan, upload of the missing blocks, block map,
// manifest, ledger commit and the folder state, in that order and under the
// home lock. A step that fails stops the push without saving the state.
#include "core/blockmap/writer.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder3/manifest_cache.h"
#include "core/engine/folder3/publish.h"
#include "core/engine/folder_safety.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/membership_devices.h"
#include "core/engine/push_report.h"
#include "core/engine/scan.h"
#include "core/engine/upload.h"
#include "core/log.h"
#include "core/manifest.h"
#include "core/p2p/peers.h"
#include "core/record/kinds.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace {

std::string files_hash(const engine::FolderState& state) {
  manifest::Manifest m;
  m.files = state.files;
  return m.files_hash();
}

// What a manifest publication reads of the folder state.
engine::folder3::LocalFolder local_folder(const Engine& e, const engine::FolderState& state, const record::Id16& folder) {
  engine::folder3::LocalFolder local{state.files};
  for (const auto& [path, entry] : state.local_index) local.indexed.emplace(path, entry.content_hash);
  local.deletions_deferred = state.deletions_deferred;
  local.published_seq = state.published_seq;
  const auto own = record::parse_id16(e.local_vault().device_id.str());
  for (const auto& [device, view] : engine::folder3::load_manifests(e.home(), folder).views)
    if (!own || device != *own) local.seen_nothing = false;
  return local;
}

// Rewrites the object names of blocks that sealed to a new name and were
// stored under it, so that the manifest names what the storages hold.
void record_resealed(engine::FolderState& state, const std::vector<engine::Resealed>& resealed,
                     const std::vector<blockmap::WrittenPack>& written) {
  std::set<crypto::Hash32> stored;
  for (const auto& pack : written)
    for (const auto& m : pack.members) stored.insert(m.object);
  for (const auto& r : resealed) {
    auto hash = engine::object_hash(r.object.str());
    if (!hash || !stored.contains(*hash)) continue;
    auto it = state.files.find(r.path);
    if (it == state.files.end() || r.index >= it->second.chunks.size()) continue;
    it->second.chunks[r.index].object = r.object;
  }
}

}  // namespace

Result<engine::PushReport> Engine::push_with_scan(std::string_view folder_text,
                                                  std::optional<engine::ScanOutcome> prepared) {
  auto run = [&]() -> Result<engine::PushReport> {
    return exclusive([&](Engine& e) -> Result<engine::PushReport> {
      BRIMLO_TRY(e.ensure_active());
      BRIMLO_TRY(e.ledger3().ensure_ledger_writable());
      if (e.ledger_forked()) return Error("this device's ledger is forked; it must be re-enrolled as a new device");
      // Named, not a structured binding: the lambdas below capture it.
      auto resolved = BRIMLO_TRY(e.resolve_for_write(folder_text));
      const vault::FolderRecord& record = resolved.first;
      const std::filesystem::path& root = resolved.second;
      engine::FolderState state = BRIMLO_TRY(e.load_state<engine::FolderState>(record.folder_id));
      if (e.pull_failed_) state.deletions_deferred = true;
      BRIMLO_TRY(e.check_held(record, root, state));
      engine::PushReport report;
      report.folder = record.name;

      if (prepared && prepared->folder == record.folder_id) {
        report.files_scanned = prepared->files_scanned;
        report.files_changed = prepared->files_changed;
        e.last_scan_ = {prepared->files_ignored, prepared->metadata_changed};
      } else {
        auto [scanned, changed] = BRIMLO_TRY(e.scan(record, root, state));
        report.files_scanned = scanned;
        report.files_changed = changed;
      }
      report.files_ignored = e.last_scan_.first;
      report.metadata_changed = e.last_scan_.second;
      report.files_unreadable = state.unreadable.size();

      const auto folder = record::parse_id16(record.folder_id.str());
      if (!folder) return Error::fmt("id {} is not 16 bytes of hex", record.folder_id.str());
      const uint32_t epoch = BRIMLO_TRY(engine::folder_keys(record)).current_epoch();
      const int64_t now = env::unix_now();

      auto published = [&](uint64_t seq) {
        report.manifest_seq = seq;
        state.published_seq = seq;
        state.published_hash = files_hash(state);
        (void)e.history_from_own(record.folder_id.str(), state, now);
      };
      // Peers can fetch the new files from this device while the upload runs.
      if (e.peers_ && !e.peers_->peers().empty() && files_hash(state) != state.published_hash) {
        auto seq = BRIMLO_TRY(engine::folder3::publish_manifest(e, *folder, epoch, local_folder(e, state, *folder)));
        if (seq) {
          published(*seq);
          (void)BRIMLO_TRY(e.commit3());
          BRIMLO_TRY(e.save_state(record.folder_id, state));
          log::debug(engine::kPushTarget, "push {}: file list published before the upload", record.name);
        }
      }

      std::vector<engine::Resealed> resealed;
      const auto written = BRIMLO_TRY(e.upload_missing(record, root, state, report, &resealed));
      const ledger3::LedgerView view = BRIMLO_TRY(e.ledger3().view3());
      if (Status mapped = engine::folder3::publish_map3(e, *folder, epoch, written, view); !mapped.ok()) {
        e.delete_unsealed_packs(written);
        return std::move(mapped).error();
      }
      if (!resealed.empty()) record_resealed(state, resealed, written);

      auto seq = BRIMLO_TRY(engine::folder3::publish_manifest(e, *folder, epoch, local_folder(e, state, *folder)));
      if (seq) published(*seq);
      BRIMLO_TRY(e.trash_publish(record, now));
      report.batch_seq = BRIMLO_TRY(e.commit3());
      BRIMLO_TRY(e.save_state(record.folder_id, state));
      return report;
    });
  };
  auto result = engine::logged_on_with<engine::PushReport>("push", folder_text, run,
                                                           [](const engine::PushReport& r) { return r.to_json(); });
  pull_failed_ = false;
  finish_storages();
  return result;
}

Result<engine::PushReport> Engine::push_after_local(std::string_view folder) {
  auto pushed = push_with_scan(folder, std::nullopt);
  if (pushed.ok()) return pushed;
  const Error& error = pushed.error();
  if (!ensure_active().ok() || !ledger3().ensure_ledger_writable().ok() || ledger_forked() ||
      engine::folder_safety::paused_error(error))
    return pushed;
  log::warn(engine::kPushTarget, "{}: saved here, upload pending: {}", folder, error.full());
  engine::PushReport report;
  report.folder = std::string(folder);
  report.upload_pending = error.full();
  return report;
}

}  // namespace brimlo
