// Transferrers: local directories carried between devices, each carrying
// packs for a chosen set of destination devices.
#include <algorithm>

#include "core/engine/engine.h"
#include "core/hex.h"

namespace brimlo {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

Result<std::vector<std::string>> Engine::set_carrier_for(std::string_view storage,
                                                         const std::vector<std::string>& devices) {
  auto spec = std::find_if(config_.storages.begin(), config_.storages.end(),
                           [&](const StorageSpec& s) { return s.name() == storage; });
  if (spec == config_.storages.end()) return Error::fmt("unknown storage {}", storage);
  auto* dir = std::get_if<StorageSpec::LocalDir>(&spec->v);
  if (!dir || !dir->carrier) return Error::fmt("{} is not a transferrer", storage);

  std::vector<Id> ids;
  std::vector<std::string> names;
  for (const auto& given : devices) {
    std::string_view text = hex::trim(given);
    if (text.empty()) continue;
    const auto& known = device_cache_.devices;
    auto match = std::find_if(known.begin(), known.end(), [&](const auto& entry) {
      return ascii_iequal(entry.second.name, text) || (text.size() >= 8 && entry.first.str().starts_with(text));
    });
    if (match == known.end()) return Error::fmt("no device named {} in this vault", text);
    if (std::find(ids.begin(), ids.end(), match->first) != ids.end()) continue;
    ids.push_back(match->first);
    names.push_back(match->second.name);
  }
  if (ids.empty()) {
    config_.carrier_for.erase(std::string(storage));
  } else {
    config_.carrier_for.insert_or_assign(std::string(storage), std::move(ids));
  }
  BRIMLO_TRY(config_.save(home_));
  BRIMLO_TRY(note_written());
  return names;
}

std::map<std::string, std::vector<std::string>> Engine::carrier_destination_names() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [storage, ids] : config_.carrier_for) {
    auto& names = out[storage];
    for (const auto& id : ids) {
      auto known = device_cache_.devices.find(id);
      names.push_back(known != device_cache_.devices.end() ? known->second.name : std::string(id.short_form()));
    }
  }
  return out;
}

}  // namespace brimlo
