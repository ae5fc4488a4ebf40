#include "core/engine/verify/resolver.h"

#include "core/engine/engine.h"
#include "core/engine/storage_identity.h"
#include "core/engine/verify/verify.h"
#include "core/storage.h"

namespace brimlo {

namespace engine::verify {

std::optional<std::string> NameResolver::resolve(std::string_view name, const std::set<std::string>& devices) const {
  bool named = false;
  for (const std::string& device : devices) {
    auto published = names_by_device.find(device);
    if (published == names_by_device.end()) continue;
    auto identity = published->second.find(std::string(name));
    if (identity == published->second.end()) continue;
    if (auto local = local_by_identity.find(identity->second); local != local_by_identity.end())
      return local->second;
    named = true;
  }
  if (named) return std::nullopt;  // a device named another storage so
  if (local_names.contains(std::string(name))) return std::string(name);
  return std::nullopt;
}

std::map<std::string, std::string> NameResolver::local_ids() const {
  std::map<std::string, std::string> out;
  for (const auto& [identity, name] : local_by_identity) out.emplace(name, identity);
  return out;
}

}  // namespace engine::verify

engine::verify::NameResolver engine::verify::storage_resolver(const Engine& e,
                                                              const std::map<std::string, Storage*>& opened) {
  engine::verify::NameResolver r;
  for (const auto& [name, storage] : opened) r.local_names.insert(name);
  for (const StorageSpec& spec : e.config().storages) {
    if (std::holds_alternative<StorageSpec::Pool>(spec.v)) continue;
    auto it = opened.find(spec.name());
    if (it == opened.end() || !it->second) continue;
    auto identity = engine::storage_identity(*it->second);
    if (identity.ok()) r.local_by_identity[*identity] = spec.name();
  }
  return r;
}

}  // namespace brimlo
