#include "cli/print_ledger.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/folder_safety.h"
#include "core/util.h"

namespace brimlo::cli::ledger_print {

namespace {

using engine::folder_safety::first_chars;

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string holding_line(const engine::LedgerHolding& h) {
  if (h.error) return fmt::format("  {}: not listed ({})\n", h.place, *h.error);
  const std::string batches =
      h.first && h.last ? fmt::format("{} batches #{}..#{}", h.batches, *h.first, *h.last) : std::string("no batches");
  std::vector<std::string> marks;
  for (uint64_t c : h.checkpoints) marks.push_back(fmt::format("#{}", c));
  return fmt::format("  {}{}: {}{}\n", h.place, h.cold ? " (cold)" : "", batches,
                     marks.empty() ? std::string() : ", checkpoint " + joined(marks));
}

Result<engine::StorageRebuildReport> storage_rebuild_from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {
      "folders",        "folders_skipped",  "manifests_read",      "snapshots_read",     "objects_mapped",
      "storages_listed", "storages_skipped_cold", "claims_written", "claims_known",      "objects_verified",
      "bytes_verified", "objects_unverified", "objects_corrupt",   "objects_missing",    "blocks_on_device",
      "manifests_announced", "snapshots_announced", "batches"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct StorageRebuildReport", kFields, false));
  engine::StorageRebuildReport r;
  BRIMLO_TRY(f.opt("folders", r.folders));
  BRIMLO_TRY(f.opt("folders_skipped", r.folders_skipped));
  BRIMLO_TRY(f.opt("manifests_read", r.manifests_read));
  BRIMLO_TRY(f.opt("snapshots_read", r.snapshots_read));
  BRIMLO_TRY(f.opt("objects_mapped", r.objects_mapped));
  BRIMLO_TRY(f.opt("storages_listed", r.storages_listed));
  BRIMLO_TRY(f.opt("storages_skipped_cold", r.storages_skipped_cold));
  BRIMLO_TRY(f.opt("claims_written", r.claims_written));
  BRIMLO_TRY(f.opt("claims_known", r.claims_known));
  BRIMLO_TRY(f.opt("objects_verified", r.objects_verified));
  BRIMLO_TRY(f.opt("bytes_verified", r.bytes_verified));
  BRIMLO_TRY(f.opt("objects_unverified", r.objects_unverified));
  BRIMLO_TRY(f.opt("objects_corrupt", r.objects_corrupt));
  BRIMLO_TRY(f.opt("objects_missing", r.objects_missing));
  BRIMLO_TRY(f.opt("blocks_on_device", r.blocks_on_device));
  BRIMLO_TRY(f.opt("manifests_announced", r.manifests_announced));
  BRIMLO_TRY(f.opt("snapshots_announced", r.snapshots_announced));
  BRIMLO_TRY(f.opt("batches", r.batches));
  return r;
}

}  // namespace

std::string entries_text(const std::vector<engine::LedgerEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += "\n";
    out += fmt::format("{} #{} lamport {} events {} {}", first_chars(e.device, 8), e.seq, e.lamport, e.events,
                       first_chars(e.hash, 12));
  }
  return out;
}

std::string dupes_text(const std::vector<engine::DupeGroup>& groups) {
  std::string out;
  for (const auto& g : groups) {
    if (!out.empty()) out += "\n";
    out += fmt::format("{} bytes: {}", g.size, joined(g.paths));
  }
  return out;
}

std::string junk_text(const engine::JunkReport& r) {
  std::string out;
  for (const std::string& name : r.junk) out += fmt::format("{} {}\n", r.dry_run ? "junk" : "deleted", name);
  if (!r.junk.empty() && r.dry_run) out += "run again with --yes to delete these\n";
  if (r.junk.empty()) out += "no junk under this device's ledger name\n";
  return out + fmt::format("{} objects of this device verified and kept", r.genuine);
}

std::string describe_ledger_status(const engine::LedgerStatus& s) {
  std::string out = fmt::format("ledger: {}\n", s.health.describe());
  for (const std::string& note : s.health.notes) out += fmt::format("note: {}\n", note);
  for (const engine::LedgerDeviceStatus& d : s.devices) {
    out += fmt::format("{} {}{}{}{}: head #{}{}{}\n", first_chars(d.device, 8), d.name.empty() ? "?" : d.name,
                       d.this_device ? " (this device)" : "", d.revoked ? " (removed)" : "", d.forked ? " FORKED" : "",
                       d.head, d.checkpoint ? fmt::format(", checkpoint #{}", *d.checkpoint) : std::string(),
                       d.dropped ? fmt::format(", batches up to #{} dropped here", d.dropped) : std::string());
    for (const engine::LedgerHolding& h : d.held) out += holding_line(h);
  }
  return trim_end(std::move(out));
}

std::string describe_rebuild(const engine::LedgerRebuildReport& r) {
  std::string out;
  if (!r.local.damaged.empty()) out += fmt::format("local files set aside (unreadable): {}\n", joined(r.local.damaged));
  if (r.own_found_on_storages)
    out += fmt::format("this device's ledger: #{} before, #{} now ({} batches adopted from the storages{})\n",
                       r.own_head_before, r.own_head_after, r.adopted_batches,
                       r.adopted_checkpoint ? fmt::format(", checkpoint #{}", *r.adopted_checkpoint) : std::string());
  else
    out += "nothing of this device's ledger is on any storage\n";
  if (!r.discarded_unpublished.empty())
    out += fmt::format("batches never published set aside: [{}]; their {} events are signed again\n",
                       fmt::join(r.discarded_unpublished, ", "), r.events_requeued);
  out += fmt::format("other devices: {} batches and {} checkpoints downloaded again\n", r.batches_pulled,
                     r.checkpoints_pulled);
  if (r.manifests_caught_up)
    out += fmt::format("{} folders continue after a manifest this device published later\n", r.manifests_caught_up);
  if (r.reenrolled) out += "this device enrolled again under its name\n";
  if (const auto& s = r.from_storage) {
    out += fmt::format(
        "from the storages: {} folders ({} manifests, {} snapshots), {} objects named, {} claims written ({} known "
        "already), {} verified ({}), {} not read, {} damaged (queued for repair), {} missing everywhere; listed {}{}\n",
        s->folders, s->manifests_read, s->snapshots_read, s->objects_mapped, s->claims_written, s->claims_known,
        s->objects_verified, util::human_bytes(s->bytes_verified), s->objects_unverified, s->objects_corrupt,
        s->objects_missing, joined(s->storages_listed),
        s->storages_skipped_cold.empty()
            ? std::string()
            : fmt::format("; cold not read: {} (add --confirm-cold-read)", joined(s->storages_skipped_cold)));
    if (!s->folders_skipped.empty())
      out += fmt::format("folders skipped (locked): {}\n", joined(s->folders_skipped));
  }
  for (const std::string& note : r.notes) out += fmt::format("note: {}\n", note);
  return out + fmt::format("ledger: {}", r.health.describe());
}

Result<engine::LedgerRebuildReport> rebuild_from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {
      "local",           "own_head_before", "own_head_after",     "own_found_on_storages", "adopted_batches",
      "adopted_checkpoint", "discarded_unpublished", "events_requeued", "batches_pulled",  "checkpoints_pulled",
      "manifests_caught_up", "reenrolled",   "no_ledger_anywhere", "from_storage",         "notes",
      "health"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct LedgerRebuildReport", kFields, false));
  engine::LedgerRebuildReport r;
  if (const json::Value* local = BRIMLO_TRY(f.find("local"))) r.local = BRIMLO_TRY(ledger::Rescan::from_json(*local));
  BRIMLO_TRY(f.opt("own_head_before", r.own_head_before));
  BRIMLO_TRY(f.opt("own_head_after", r.own_head_after));
  BRIMLO_TRY(f.opt("own_found_on_storages", r.own_found_on_storages));
  BRIMLO_TRY(f.opt("adopted_batches", r.adopted_batches));
  BRIMLO_TRY(f.opt("adopted_checkpoint", r.adopted_checkpoint));
  BRIMLO_TRY(f.opt("discarded_unpublished", r.discarded_unpublished));
  BRIMLO_TRY(f.opt("events_requeued", r.events_requeued));
  BRIMLO_TRY(f.opt("batches_pulled", r.batches_pulled));
  BRIMLO_TRY(f.opt("checkpoints_pulled", r.checkpoints_pulled));
  BRIMLO_TRY(f.opt("manifests_caught_up", r.manifests_caught_up));
  BRIMLO_TRY(f.opt("reenrolled", r.reenrolled));
  BRIMLO_TRY(f.opt("no_ledger_anywhere", r.no_ledger_anywhere));
  if (const json::Value* s = BRIMLO_TRY(f.find("from_storage")); s && !s->is_null())
    r.from_storage = BRIMLO_TRY(storage_rebuild_from_json(*s));
  BRIMLO_TRY(f.opt("notes", r.notes));
  const json::Value* health = BRIMLO_TRY(f.required("health"));
  r.health = BRIMLO_TRY(engine::LedgerHealth::from_json(*health));
  return r;
}

}  // namespace brimlo::cli::ledger_print
