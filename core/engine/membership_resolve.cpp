#include "core/engine/membership_resolve.h"

#include <vector>

#include "core/hex.h"

namespace brimlo::engine::membership {

Status resolve_fork(const std::filesystem::path& home, EpochForks& forks, uint32_t epoch, std::string_view device,
                    const ForkDevices& devices) {
  auto found = forks.found.find(epoch);
  if (found == forks.found.end()) return Error::fmt("key epoch {} was not written twice", epoch);
  std::string_view text = hex::trim(device);
  std::vector<const Id*> matches;
  for (const Id& id : found->second) {
    if (id.str() == text || devices.name(id) == text || (text.size() >= 8 && id.str().starts_with(text)))
      matches.push_back(&id);
  }
  if (matches.size() == 1) {
    const Id& id = *matches.front();
    if (!devices.trusted(id))
      return Error::fmt("{} is not a trusted device of this vault; keep the other one", devices.name(id));
    EpochForks changed = forks;
    changed.kept.insert_or_assign(epoch, id);
    BRIMLO_TRY(changed.save(home));
    forks = std::move(changed);
    return {};
  }
  std::string listed;
  for (const Id& id : found->second) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("{} ({})", devices.name(id), id.short_form());
  }
  return Error::fmt("name one of the devices that wrote key epoch {}: {}", epoch, listed);
}

}  // namespace brimlo::engine::membership
