// The records mirror and the outbox of membership records, the upload of what
// waits, and the copy of the mirror onto a new storage.
#include <variant>

#include "core/engine/engine.h"
#include "core/engine/logged.h"
#include "core/log.h"
#include "core/membership3/store_writer.h"
#include "core/storage_local.h"

namespace brimlo {

namespace {

constexpr std::string_view kLog = "brimlo::engine::members3";
constexpr std::string_view kMirrorDir = "state/records3";
constexpr std::string_view kOutboxDir = "state/outbox3";

// Read-only steps never create the directories: they only look.
bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

Result<std::unique_ptr<Storage>> Engine::records_mirror() const {
  return std::unique_ptr<Storage>(BRIMLO_TRY(LocalDirStorage::make("records3", home_ / kMirrorDir)));
}

Result<std::unique_ptr<Storage>> Engine::records_outbox() const {
  return std::unique_ptr<Storage>(BRIMLO_TRY(LocalDirStorage::make("this device", home_ / kOutboxDir)));
}

bool Engine::member_storages_left_out(size_t opened) const {
  const std::set<std::string> drained = drained_storages();
  size_t carrying = 0;
  for (const auto& spec : config_.storages)
    if (!std::holds_alternative<StorageSpec::Pool>(spec.v) && !spec.is_cold() && !drained.contains(spec.name()))
      ++carrying;
  return opened < carrying;
}

Result<membership3::OutboxFlush> Engine::flush_records3() {
  if (!is_dir(home_ / kOutboxDir)) return membership3::OutboxFlush{};
  auto outbox = BRIMLO_TRY(records_outbox());
  auto opened = BRIMLO_TRY(metadata_storages(false));
  std::vector<Storage*> targets;
  for (auto& [spec, storage] : opened) targets.push_back(storage.get());
  const bool left_out = member_storages_left_out(targets.size());
  auto flushed = BRIMLO_TRY(membership3::flush_outbox_to(*outbox, targets, left_out));
  if (flushed.uploaded != 0) log::info(kLog, "{} membership changes uploaded", flushed.uploaded);
  if (flushed.conflicting != 0)
    log::warn(kLog, "{} membership changes could not be uploaded: a storage holds other records under their names",
              flushed.conflicting);
  return flushed;
}

Result<uint64_t> Engine::records_waiting3() const {
  if (!is_dir(home_ / kOutboxDir)) return uint64_t{0};
  auto outbox = BRIMLO_TRY(records_outbox());
  return static_cast<uint64_t>(BRIMLO_TRY(membership3::outbox_records(*outbox)).size());
}

Status Engine::copy_records(Storage& target) const {
  if (!is_dir(home_ / kMirrorDir)) return {};
  auto mirror = BRIMLO_TRY(records_mirror());
  for (const auto& name : BRIMLO_TRY(mirror->list_after("vault/", ""))) {
    auto bytes = BRIMLO_TRY(mirror->get_bounded(name, storage::size_bound(name)));
    if (!bytes) continue;
    BRIMLO_TRY(target.put_if_absent(name, *bytes));
  }
  return {};
}

}  // namespace brimlo
