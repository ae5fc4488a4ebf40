// How full each storage is against its quotas, its measured metadata, and the
// quota gate built from the same figures.
#include <system_error>

#include <fmt/format.h>

#include "core/engine/engine.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/quotas.h"
#include "core/ledger3/view.h"
#include "core/storage.h"
#include "core/storages3/drain.h"
#include "core/json_write.h"

namespace brimlo {

namespace {

namespace fs = std::filesystem;
using engine::quotas::Measured;
using engine::quotas::MeasuredMap;

fs::path measured_path(const fs::path& home) { return home / "state" / "storage-measured.json"; }

// A missing or damaged file reads as empty.
MeasuredMap load_measured(const fs::path& home) {
  auto value = util::read_json_or_default<json::Value>(measured_path(home));
  MeasuredMap out;
  if (!value.ok() || !value->is_object() || !json::read_into(*value, out).ok()) return {};
  return out;
}

std::optional<std::string> drain_text(const StorageSettings& s) {
  if (!s.drain) return std::nullopt;
  return s.drain->phase == DrainPhase::Drained ? "drained" : "draining";
}

}  // namespace

engine::quotas::Usage Engine::block_usage(const ledger3::LedgerView& view) const {
  engine::quotas::Usage usage;
  for (const StorageSpec& spec : config_.storages)
    usage.by_storage.insert_or_assign(spec.name(), storages3::drain::storage_usage(view, spec.name()));
  std::error_code ec;
  fs::recursive_directory_iterator it(home_ / "ledger", fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    std::error_code size_ec;
    const uintmax_t size = it->file_size(size_ec);
    usage.ledger_bytes += size_ec ? 0 : static_cast<uint64_t>(size);
    ++usage.ledger_files;
  }
  return usage;
}

QuotaStatus Engine::quota_status_from(const StorageSpec& spec, const engine::quotas::Usage& usage) const {
  const StorageSettings settings = storage_settings(spec.name());
  const MeasuredMap measured = load_measured(home_);
  engine::quotas::StatusInputs in;
  in.storage = spec.name();
  in.quota_bytes = settings.quota_bytes;
  in.quota_objects = settings.quota_objects;
  in.drain = drain_text(settings);
  if (auto it = usage.by_storage.find(spec.name()); it != usage.by_storage.end()) in.blocks = it->second;
  in.pool = std::holds_alternative<StorageSpec::Pool>(spec.v);
  auto m = measured.find(spec.name());
  in.measured = m == measured.end() ? nullptr : &m->second;
  const uint64_t folders = keyring_.folders.size();
  in.estimate = {usage.ledger_bytes + (folders + 1) * 65'536, usage.ledger_files + (folders + 1) * 8};
  return engine::quotas::status_of(in);
}

Result<QuotaStatus> Engine::quota_status(std::string_view storage) {
  const StorageSpec* spec = engine::configured_storage(config_, storage);
  if (!spec) return Error::fmt("unknown storage {}", storage);
  const StorageSpec copy = *spec;
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  return quota_status_from(copy, block_usage(view));
}

Result<std::vector<QuotaStatus>> Engine::quota_statuses() {
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  const engine::quotas::Usage usage = block_usage(view);
  std::vector<QuotaStatus> out;
  for (const StorageSpec& spec : config_.storages) out.push_back(quota_status_from(spec, usage));
  return out;
}

Result<QuotaStatus> Engine::measure_storage(std::string_view storage) {
  const StorageSpec* found = engine::configured_storage(config_, storage);
  if (!found) return Error::fmt("unknown storage {}", storage);
  const StorageSpec spec = *found;
  if (spec.is_cold())
    return Error::fmt("{} is cold storage: its records cannot be read without a restore; the estimate stays",
                      storage);
  std::unique_ptr<Storage> opened = BRIMLO_TRY(open_spec(spec));
  const std::vector<std::string> names = BRIMLO_TRY(opened->list(""));
  Measured m;
  m.measured_utc = static_cast<int64_t>(engine::now_secs());
  m.objects = names.size();
  for (const std::string& name : names) {
    if (name.starts_with("chunks/") || name.starts_with("packs/")) continue;
    std::optional<Bytes> bytes = BRIMLO_TRY(opened->get(name));
    if (!bytes) continue;  // gone since the listing
    m.metadata_bytes += bytes->size();
    ++m.metadata_objects;
  }
  MeasuredMap all = load_measured(home_);
  all.insert_or_assign(spec.name(), m);
  BRIMLO_TRY(util::write_json(measured_path(home_), json::object_of(all)));
  return quota_status(storage);
}

std::vector<std::string> Engine::storage_notes(const ledger3::LedgerView& view) const {
  bool any = false;
  for (const auto& [name, entry] : config_.storage_settings)
    any = any || entry.settings.quota_bytes || entry.settings.quota_objects || entry.settings.drain;
  if (!any) return {};
  const engine::quotas::Usage usage = block_usage(view);
  std::vector<std::string> out;
  for (const StorageSpec& spec : config_.storages) {
    const QuotaStatus s = quota_status_from(spec, usage);
    if (s.state == "full" && s.message) out.push_back(fmt::format("{}: new blocks cannot go there", *s.message));
    if (s.drain == "draining")
      out.push_back(fmt::format("storage {} is being drained: it takes no new blocks", spec.name()));
  }
  return out;
}

QuotaGate Engine::quota_gate(const ledger3::LedgerView& view) const {
  std::vector<const StorageSpec*> selected;
  for (const StorageSpec& spec : config_.storages) {
    const StorageSettings s = storage_settings(spec.name());
    if (s.quota_bytes || s.quota_objects) selected.push_back(&spec);
  }
  if (selected.empty()) return QuotaGate();
  const engine::quotas::Usage usage = block_usage(view);
  std::map<std::string, QuotaGate::Allowance, std::less<>> allowance;
  std::map<std::string, std::string, std::less<>> messages;
  for (const StorageSpec* spec : selected) {
    const QuotaStatus s = quota_status_from(*spec, usage);
    QuotaGate::Allowance a;
    if (s.quota_bytes) {
      const uint64_t q = *s.quota_bytes;
      a.bytes_left = static_cast<__int128>(q - q / 100) - static_cast<__int128>(s.used_bytes);
      messages.insert_or_assign(spec->name(), engine::quotas::full_message(spec->name(), s.used_bytes, q));
    } else {
      messages.insert_or_assign(spec->name(), fmt::format("storage {} is at its quota ({} of {} objects)",
                                                          spec->name(), s.used_objects, *s.quota_objects));
    }
    if (s.quota_objects) {
      const uint64_t n = *s.quota_objects;
      a.objects_left = static_cast<__int128>(n - n / 100) - static_cast<__int128>(s.used_objects);
    }
    allowance.insert_or_assign(spec->name(), a);
  }
  return QuotaGate(std::move(allowance), std::move(messages));
}

}  // namespace brimlo
