#include "core/pack_context.h"

#include <algorithm>

namespace brimlo {
namespace {

bool holds(const std::vector<packs::PackLoc>& locs, const packs::PackLoc& loc) {
  return std::find(locs.begin(), locs.end(), loc) != locs.end();
}

}  // namespace

void PackContext::learn(std::string_view object, const packs::PackLoc& loc) {
  if (!loc.well_formed()) return;
  std::unique_lock lock(learned_mu_);
  auto& locs = learned_[std::string(object)];
  if (!holds(locs, loc)) locs.push_back(loc);
}

std::vector<packs::PackLoc> PackContext::candidates_where(std::string_view object, bool live_only) const {
  std::vector<packs::PackLoc> out;
  {
    std::shared_lock lock(learned_mu_);
    auto it = learned_.find(std::string(object));
    if (it != learned_.end()) out = it->second;
  }
  std::shared_lock lock(sources_mu_);
  for (const auto& source : sources_) {
    for (auto& loc : source->places(object)) {
      if (!loc.well_formed() || holds(out, loc)) continue;
      if (live_only && !source->is_live(object, loc)) continue;
      out.push_back(std::move(loc));
    }
  }
  return out;
}

void PackContext::add_place_source(std::shared_ptr<PlaceSource> source) {
  std::unique_lock lock(sources_mu_);
  sources_.push_back(std::move(source));
}

std::shared_ptr<StoreState> PackContext::store_state(std::string_view storage) {
  std::lock_guard lock(states_mu_);
  auto it = states_.find(storage);
  if (it == states_.end()) it = states_.emplace(std::string(storage), std::make_shared<StoreState>()).first;
  return it->second;
}

void PackContext::for_each_learned(
    const std::function<void(const std::string& object, const std::vector<packs::PackLoc>& locs)>& f) const {
  std::shared_lock lock(learned_mu_);
  for (const auto& [object, locs] : learned_) f(object, locs);
}

}  // namespace brimlo
