#include "core/manifest3/state.h"

#include <algorithm>

namespace brimlo::manifest3 {
namespace {

void add_if_differs(ChangedPaths& changed, const Files& from, const Files& to) {
  for (const auto& [path, e] : from) {
    auto it = to.find(path);
    if (it == to.end() || it->second != e) changed.insert(path);
  }
}

}  // namespace

Applied WriterView::apply(const ManifestBody& body, const Hash32& record_hash) {
  if (body.device != device) return ApplySkip::invalid("a record of another writer");
  if (body.seq <= seq) return ApplySkip::stale(seq, body.seq);
  auto valid = body.validate();
  if (!valid.ok()) return ApplySkip::invalid(valid.error().full());

  ChangedPaths changed;
  if (body.is_base()) {
    Files next;
    for (auto& e : valid->entries) {
      std::string path = e.path;
      next.emplace(std::move(path), std::move(e));
    }
    add_if_differs(changed, files, next);
    add_if_differs(changed, next, files);
    files = std::move(next);
    base = body.seq;
  } else {
    if (seq == 0 || body.seq != seq + 1) return ApplySkip::gap(seq, body.seq);
    if (body.base != base || body.prev != hash) return ApplySkip::broken(body.seq);
    for (auto& e : valid->entries) {
      auto it = files.find(e.path);
      if (it != files.end() && it->second == e) continue;
      changed.insert(e.path);
      if (it != files.end()) {
        it->second = std::move(e);
      } else {
        std::string path = e.path;
        files.emplace(std::move(path), std::move(e));
      }
    }
    for (const auto& path : valid->removed)
      if (files.erase(path) > 0) changed.insert(path);
  }
  seq = body.seq;
  hash = record_hash;
  lamport = std::max(lamport, body.lamport);
  created_utc = body.created_utc;
  return changed;
}

}  // namespace brimlo::manifest3
