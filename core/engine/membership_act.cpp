// Acting on what a membership session found about this device: a removal by
// another device (with the wipe it may order) or key epochs written twice.
#include <cstdlib>

#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/membership_wipe.h"
#include "core/hex.h"
#include "core/membership3/epochs.h"
#include "core/util.h"

namespace brimlo {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> user_home() {
  for (const char* var : {"HOME", "USERPROFILE"})
    if (const char* v = std::getenv(var); v && *v) return fs::path(v);
  return std::nullopt;
}

// Files of the peer side and pools that the reset does not know of.
void remove_extra_files(const fs::path& home) {
  std::error_code ec;
  for (const char* name : {"p2p-cert.der", "p2p-key.der", "replica.json"}) fs::remove(home / name, ec);
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("pool-") && name.ends_with(".json")) fs::remove(it->path(), ec);
  }
}

}  // namespace

Status Engine::after_members(const std::optional<membership3::RevocationRecord>& own_revocation,
                             const std::map<uint32_t, std::set<record::Id16>>& written_twice) {
  using engine::membership::DeviceRemoved;
  using engine::membership::Removal;
  if (!own_revocation) {
    std::map<uint32_t, std::set<record::Id16>> twice;
    for (const auto& [epoch, writers] : written_twice)
      if (writers.size() > 1) twice.emplace(epoch, writers);
    return engine::membership::update_forks(home_, vault_epochs_.forks, twice);
  }
  auto refusal = [](const Removal& r) { return DeviceRemoved{r.by_name, r.issued_utc, r.wipe}.error(); };
  if (removal_) return refusal(*removal_);

  Removal notice;
  notice.by = hex::encode(own_revocation->by);
  notice.by_name = ledger3().host().device_name(notice.by);
  notice.issued_utc = notice.noticed_utc = engine::now_secs();
  notice.wipe = own_revocation->wipe;
  BRIMLO_TRY(util::write_json(home_ / engine::membership::kRemovedFile, notice));
  removal_ = notice;
  if (!notice.wipe) return refusal(notice);

  const auto home_dir = user_home();
  for (const auto mounts = config_.folders; const auto& mount : mounts) {
    auto id = Id::from_hex(mount.folder_id);
    std::vector<std::string> recorded;
    if (id.ok()) recorded = engine::membership::recorded_names(state_path(home_, *id));
    engine::membership::wipe_folder({mount.path, std::move(recorded)}, home_, home_dir);
  }
  BRIMLO_TRY(engine::reset_device(home_));
  remove_extra_files(home_);
  BRIMLO_TRY(util::write_json(home_ / engine::membership::kWipedFile, notice));
  keyring_.folders.clear();
  keyring_.converting.clear();
  config_ = vault::Config{};
  unlocked_strongrooms_.clear();
  return refusal(notice);
}

}  // namespace brimlo
