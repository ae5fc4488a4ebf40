// The Strongroom keys unlocked in this process: kept in memory only, each
// until its expiry, a lock or the end of the engine.
#include "core/engine/engine.h"
#include "core/engine/logged.h"
#include "core/strongroom_check.h"

namespace brimlo {
namespace {

int64_t now_utc() { return static_cast<int64_t>(engine::now_secs()); }

}  // namespace

std::vector<Engine::StrongroomEntry> Engine::strongrooms() const {
  std::vector<StrongroomEntry> out;
  for (const auto& [record, place] : folders()) {
    if (!record.strongroom) continue;
    StrongroomEntry entry{record.name, record.strongroom->method, std::nullopt};
    if (is_unlocked(record.folder_id)) entry.expiry_utc = unlocked_strongrooms_.at(record.folder_id).second;
    out.push_back(std::move(entry));
  }
  return out;
}

bool Engine::is_unlocked(const Id& folder) const {
  auto it = unlocked_strongrooms_.find(folder);
  return it != unlocked_strongrooms_.end() && now_utc() < it->second.second;
}

Status Engine::unlock_strongroom_with_key(std::string_view folder, std::string_view key_hex, uint64_t minutes) {
  auto run = [&]() -> Result<bool> {
    const vault::FolderRecord* record = keyring_.find(folder);
    if (!record) return Error::fmt("unknown folder {}", folder);
    if (!record->strongroom) return Error::fmt("{} is not a Strongroom folder", folder);
    crypto::SecretKey key = BRIMLO_TRY(crypto::SecretKey::from_hex(key_hex));
    BRIMLO_TRY(strongroom::verify_key(*record->strongroom, record->folder_id.str(), key));
    const auto seconds = static_cast<int64_t>(std::min<uint64_t>(minutes, INT64_MAX / 60) * 60);
    const int64_t now = now_utc();
    const int64_t expiry = now > INT64_MAX - seconds ? INT64_MAX : now + seconds;
    unlocked_strongrooms_.insert_or_assign(record->folder_id, std::pair{std::move(key), expiry});
    return true;
  };
  auto done = engine::logged<bool>("unlock strongroom with key", run, [](bool) { return json::Value(true); });
  if (!done.ok()) return std::move(done).error();
  return {};
}

Status Engine::lock_strongroom(std::string_view folder) {
  auto run = [&]() -> Result<bool> {
    const vault::FolderRecord* record = keyring_.find(folder);
    if (!record) return Error::fmt("unknown folder {}", folder);
    return unlocked_strongrooms_.erase(record->folder_id) > 0;
  };
  auto done = engine::logged<bool>("lock strongroom", run, [](bool locked) { return json::Value(locked); });
  if (!done.ok()) return std::move(done).error();
  return {};
}

void Engine::expire_strongrooms() {
  const int64_t now = now_utc();
  std::erase_if(unlocked_strongrooms_, [&](const auto& entry) { return entry.second.second <= now; });
}

}  // namespace brimlo
