#include "core/engine/verify/opened.h"

#include "core/engine/engine.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/verify/verify.h"
#include "core/storage.h"

namespace brimlo::engine::verify {

Opened::Opened() = default;
Opened::Opened(Opened&&) noexcept = default;
Opened::~Opened() = default;

std::map<std::string, Storage*> Opened::by_name() const {
  std::map<std::string, Storage*> out;
  for (const auto& [name, s] : storages) out[name] = s.get();
  return out;
}

Opened open_for_reading(Engine& engine) {
  Opened o;
  for (const StorageSpec& spec : engine.config().storages) {
    if (spec.is_cold() || is_carrier(spec)) {
      o.skipped.push_back(spec.name());
      continue;
    }
    auto storage = engine.open_spec(spec);
    if (!storage.ok()) {
      o.skipped.push_back(fmt::format("{} (cannot open: {})", spec.name(), storage.error().full()));
      continue;
    }
    o.storages[spec.name()] = std::move(*storage);
    o.lanes[spec.name()] = storage_lane(engine, spec);
  }
  return o;
}

}  // namespace brimlo::engine::verify
