#include "core/engine/folder3/records_pull.h"

#include <optional>
#include <utility>

#include "core/blockmap/reader.h"
#include "core/engine/logged.h"
#include "core/ledger3/record_streams.h"
#include "core/log.h"
#include "core/record/store.h"

namespace brimlo::engine::folder3 {

namespace {

// One storage: its block maps first, so that the manifests read next find their blocks placed.
Status pull_one(const PullInputs& in, Storage& storage, const ledger3::RecordStreams& streams, RecordsPulled& out,
                record::RecordsRefused& tally) {
  const record::RecordStore store(storage, in.acceptor);
  {
    auto writing = in.table.write();
    auto report = BRIMLO_TRY(blockmap::reader::pull(writing.table, store, in.view, tally));
    for (const auto& r : report.refused)
      log::debug(kLogTarget, {log::kv("device", record::hex16(r.device)), log::kv("seq", r.seq)},
                 "block map record skipped: {}", r.message);
  }
  auto report = BRIMLO_TRY(out.manifests.pull(store, streams, in.own, tally));
  for (auto& [device, paths] : report.changed) out.changed[device].merge(paths);
  for (const auto& r : report.refused) log::warn(kLogTarget, "manifest refused: {}", r.display());
  return {};
}

}  // namespace

Result<RecordsPulled> pull_records(manifest3::FolderManifests cached, const PullInputs& in,
                                   record::RecordsRefused& tally) {
  RecordsPulled out{std::move(cached), {}};
  const ledger3::RecordStreams streams(in.view);
  std::optional<Error> unreachable;
  bool reached = false;
  for (const auto& named : in.storages) {
    Status pulled = pull_one(in, *named.storage, streams, out, tally);
    if (pulled.ok()) {
      reached = true;
      continue;
    }
    if (!in.failed(named.name, pulled.error())) return std::move(pulled).error();
    if (!unreachable) unreachable = std::move(pulled).error();
  }
  if (unreachable && !reached)
    return std::move(*unreachable).context("no storage could be reached for the folder's records");
  std::erase_if(out.manifests.views,
                [&](const auto& entry) { return entry.first != in.own && !in.belongs(entry.first); });
  return out;
}

}  // namespace brimlo::engine::folder3
