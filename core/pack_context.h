// Where chunk objects lie inside packs, shared by every pack store of one open
// vault: locations learned from packs written in this process, and place
// sources (each folder's block-map table) asked on every question. It also
// keeps, per storage name, the state all pack stores on that storage share.
//
// Lock order: a `StoreState` mutex may be held while the context is asked;
// the context never takes a `StoreState` lock, and it releases the learned
// map's lock before it asks the sources, which take their own locks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/env/clock.h"
#include "core/packs.h"
#include "core/storage.h"

namespace brimlo {

// What the pack stores on one storage share, behind `mu`.
struct StoreState {
  std::mutex mu;
  // Packs written here that nobody has taken yet, in the order written.
  std::vector<NewPack> new_packs;
  // When the storage's packs were last listed; none when never.
  std::optional<env::MonoTime> listed_at;
  // Packs taken to exist on this storage.
  std::unordered_set<std::string> known;
};

// A source of chunk locations outside this process's own writes.
class PlaceSource {
 public:
  virtual ~PlaceSource() = default;
  // Every location known for the object, those counted as live first.
  virtual std::vector<packs::PackLoc> places(std::string_view object) = 0;
  virtual bool is_live(std::string_view object, const packs::PackLoc& loc) = 0;
};

class PackContext {
 public:
  // Keeps a well-formed location once; others are dropped.
  void learn(std::string_view object, const packs::PackLoc& loc);
  // Learned locations first, then the sources' well-formed ones not seen yet;
  // with `live_only`, a source's location counts only when it calls it live.
  std::vector<packs::PackLoc> candidates_where(std::string_view object, bool live_only) const;
  void add_place_source(std::shared_ptr<PlaceSource> source);
  // The shared state of the named storage, made empty when new.
  std::shared_ptr<StoreState> store_state(std::string_view storage);
  // Calls `f` for every object with learned locations, under the learned map's read lock.
  void for_each_learned(
      const std::function<void(const std::string& object, const std::vector<packs::PackLoc>& locs)>& f) const;

 private:
  mutable std::shared_mutex learned_mu_;
  std::unordered_map<std::string, std::vector<packs::PackLoc>> learned_;
  std::mutex states_mu_;
  std::map<std::string, std::shared_ptr<StoreState>, std::less<>> states_;
  mutable std::shared_mutex sources_mu_;
  std::vector<std::shared_ptr<PlaceSource>> sources_;
};

}  // namespace brimlo
