#include "core/engine/fsck.h"

#include "core/util.h"

namespace brimlo::engine {

json::Value CopyFinding::to_json() const {
  json::Value v = json::Value::object();
  v["pack"] = pack;
  v["storage"] = storage;
  v["detail"] = detail;
  return v;
}

json::Value DamagedFile::to_json() const {
  json::Value v = json::Value::object();
  v["folder"] = folder;
  v["writer"] = writer;
  v["path"] = path;
  return v;
}

namespace {
template <typename T>
json::Value list(const std::vector<T>& items) {
  json::Value v = json::Value::array();
  for (const T& x : items) v.push_back(x.to_json());
  return v;
}
}  // namespace

json::Value Fsck3Report::to_json() const {
  json::Value v = json::Value::object();
  v["missing_copies"] = list(missing_copies);
  v["corrupt_copies"] = list(corrupt_copies);
  v["wrong_length"] = list(wrong_length);
  v["orphans"] = orphans;
  v["damaged_files"] = list(damaged_files);
  v["forked_devices"] = forked_devices;
  v["copies_verified_now"] = copies_verified_now;
  json::Value b = json::Value::object();
  b["referenced"] = blocks.referenced;
  b["live"] = blocks.live;
  b["only_marked"] = blocks.only_marked;
  b["missing"] = blocks.missing;
  v["blocks"] = std::move(b);
  return v;
}

json::Value FsckReport::to_json() const {
  json::Value v = json::Value::object();
  v["chunks_referenced"] = chunks_referenced;
  v["chunks_with_storage_copy"] = chunks_with_storage_copy;
  v["chunks_verified_elsewhere"] = chunks_verified_elsewhere;
  v["chunks_claimed_only"] = chunks_claimed_only;
  v["chunks_missing"] = chunks_missing;
  v["claims_without_object"] = claims_without_object;
  v["objects_unreferenced"] = objects_unreferenced;
  v["objects_verified_now"] = objects_verified_now;
  v["objects_corrupt"] = objects_corrupt;
  v["forked_devices"] = forked_devices;
  v["storages_skipped_cold"] = storages_skipped_cold;
  v["objects_offline"] = objects_offline;
  v["disks_offline"] = disks_offline;
  v["repairs_queued"] = repairs_queued;
  v["ledger_health"] = ledger_health;
  if (format3) v["format3"] = format3->to_json();
  return v;
}

FsckReport summarize(const Fsck3Report& f3) {
  FsckReport r;
  r.chunks_referenced = f3.blocks.referenced;
  r.chunks_with_storage_copy = f3.blocks.live;
  for (const DamagedFile& f : f3.damaged_files) r.chunks_missing.push_back(f.folder + "/" + f.path);
  r.claims_without_object = f3.missing_copies.size();
  r.objects_unreferenced = f3.orphans.size();
  r.objects_verified_now = f3.copies_verified_now;
  for (const auto* list : {&f3.corrupt_copies, &f3.wrong_length})
    for (const CopyFinding& c : *list) r.objects_corrupt.push_back(c.pack + "@" + c.storage);
  r.forked_devices = f3.forked_devices;
  r.format3 = f3;
  return r;
}

crypto::Hash32 pack_id_of(std::string_view name) {
  crypto::Hash32 id{};
  if (name.size() != 64) return id;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    const int hi = nibble(name[2 * i]), lo = nibble(name[2 * i + 1]);
    if (hi < 0 || lo < 0) break;
    id[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return id;
}

std::string offline_disk_line(std::string_view label, std::string_view place, int64_t last_verified_utc) {
  return fmt::format("{} ({}), last verified {}", label, place,
                     last_verified_utc > 0 ? util::format_date(last_verified_utc) : std::string("never"));
}

}  // namespace brimlo::engine
