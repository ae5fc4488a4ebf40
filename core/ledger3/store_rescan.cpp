// Rebuilding every head from the record files on disk, and pruning batch files
// that a checkpoint covers.
#include <map>

#include "core/hex.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "core/ledger3/store_files.h"

namespace brimlo::ledger3 {

namespace fs = std::filesystem;
using namespace store_files;

namespace {

struct CheckpointSeen {
  std::string key_id;
  std::optional<Hash32> head_hash;
};

// What one device directory holds: valid batches and checkpoint part 0s.
struct DeviceFiles {
  std::map<uint64_t, Hash32> batches;
  std::map<uint64_t, CheckpointSeen> checkpoints;
};

Error list_error(const std::error_code& ec, const fs::path& dir) {
  return Error::os(ec.value(), fmt::format("list {}", dir.string()));
}

ledger::Head head_from(const DeviceFiles& files, bool forked) {
  ledger::Head h;
  h.forked = forked;
  for (auto it = files.checkpoints.rbegin(); it != files.checkpoints.rend(); ++it) {
    if (!it->second.head_hash) continue;
    h.base = ledger::Base{it->first, it->second.key_id, hex::encode(*it->second.head_hash)};
    h.seq = it->first;
    h.hash = h.base->head_hash;
    break;
  }
  // Continue with the gap-free run of batches above the base.
  for (auto it = files.batches.find(h.seq + 1); it != files.batches.end(); it = files.batches.find(h.seq + 1)) {
    h.seq = it->first;
    h.hash = hex::encode(it->second);
  }
  if (!files.batches.empty() && files.batches.begin()->first >= 2)
    h.dropped = std::min(files.batches.begin()->first - 1, h.base ? h.base->seq : 0);
  return h;
}

}  // namespace

Result<ledger::Rescan> LedgerStore::rescan() {
  ledger::Rescan report;
  ledger::Heads fresh;
  std::vector<Id16> found;
  std::error_code ec;
  fs::directory_iterator top(dir_, ec);
  if (ec) return list_error(ec, dir_);
  std::vector<std::pair<Id16, fs::path>> device_dirs;
  for (; top != fs::directory_iterator(); top.increment(ec)) {
    if (ec) return list_error(ec, dir_);
    const bool is_dir = top->is_directory(ec);
    if (ec) return list_error(ec, top->path());
    if (!is_dir) continue;
    // Only well-formed ids: the name is used as a device id and a path component.
    if (auto id = record::parse_id16(top->path().filename().string())) device_dirs.emplace_back(*id, top->path());
  }
  if (ec) return list_error(ec, dir_);
  std::sort(device_dirs.begin(), device_dirs.end());

  for (const auto& [device, path] : device_dirs) {
    DeviceFiles files;
    fs::directory_iterator it(path, ec);
    if (ec) return list_error(ec, path);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return list_error(ec, path);
      const std::string name = it->path().filename().string();
      auto obj = LedgerObject::parse(name);
      if (!obj) continue;
      const bool batch = obj->type == LedgerObject::Type::Batch;
      auto rec = read_record(it->path());
      const bool valid = rec.ok() && *rec && (*rec)->kind == (batch ? kBatchKind : kCheckpointKind) &&
                         (*rec)->device == device && (*rec)->seq == obj->seq;
      if (!valid) {
        BRIMLO_TRY(ledger::set_aside(it->path()));
        report.damaged.push_back(record::hex16(device) + "/" + name);
      } else if (batch) {
        files.batches[obj->seq] = (*rec)->hash;
      } else if (obj->part == 0) {
        files.checkpoints[obj->seq] = CheckpointSeen{(*rec)->key_id, std::nullopt};
      }
    }
    if (ec) return list_error(ec, path);
    if (files.batches.empty() && files.checkpoints.empty()) continue;

    const ledger::Head old = head(device);
    for (auto& [seq, cp] : files.checkpoints) {
      if (auto b = files.batches.find(seq); b != files.batches.end())
        cp.head_hash = b->second;
      else if (old.base && old.base->seq == seq)
        cp.head_hash = hash_from_hex(old.base->head_hash);
    }
    ++report.devices;
    report.batches += files.batches.size();
    report.checkpoints += files.checkpoints.size();
    fresh[record::hex16(device)] = head_from(files, old.forked);
    found.push_back(device);
  }

  heads_ = std::move(fresh);
  BRIMLO_TRY(save_heads());
  heads_missing_ = false;
  for (const Id16& device : found) BRIMLO_TRY(promote_pending(device));
  damaged_.insert(damaged_.end(), report.damaged.begin(), report.damaged.end());
  return report;
}

Result<uint64_t> LedgerStore::drop_through(const Id16& device, uint64_t seq) {
  ledger::Head h = head(device);
  const uint64_t limit = h.base ? std::min(seq, h.base->seq) : 0;
  if (h.dropped >= limit) return uint64_t{0};
  const auto held = BRIMLO_TRY(held_batches(dir_, device));
  uint64_t deleted = 0;
  for (auto it = held.upper_bound(h.dropped); it != held.end() && *it <= limit; ++it) {
    std::error_code ec;
    const fs::path path = batch_path(device, *it);
    if (fs::remove(path, ec)) ++deleted;
    if (ec && ec != std::errc::no_such_file_or_directory)
      return Error::os(ec.value(), fmt::format("remove {}", path.string()));
  }
  h.dropped = limit;
  set_head(device, std::move(h));
  BRIMLO_TRY(save_heads());
  return deleted;
}

Status LedgerStore::set_pruned(const std::string& storage, uint64_t seq) {
  pushed_.pruned[storage] = seq;
  return save_pushed();
}

uint64_t LedgerStore::pruned(const std::string& storage) const {
  auto it = pushed_.pruned.find(storage);
  return it == pushed_.pruned.end() ? 0 : it->second;
}

}  // namespace brimlo::ledger3
