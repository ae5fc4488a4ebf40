#include "core/engine/health_storage.h"

namespace brimlo::engine {

HealthStorage::HealthStorage(std::unique_ptr<Storage> inner, Health health)
    : health_(std::move(health)), name_(inner->name()), inner_(std::move(inner)) {}

template <typename Call>
auto HealthStorage::guarded(Call&& call) -> decltype(call()) {
  if (auto reason = health_.dead(name_)) return StorageDown{name_, std::move(*reason)}.error();
  auto result = call();
  if (result.ok()) health_.succeeded(name_);
  else health_.failed(name_, result.error());
  return result;
}

Result<bool> HealthStorage::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  return guarded([&] { return inner_->put_if_absent(key, bytes); });
}
Result<std::optional<Bytes>> HealthStorage::get(std::string_view key) {
  return guarded([&] { return inner_->get(key); });
}
Result<std::optional<Bytes>> HealthStorage::get_bounded(std::string_view key, uint64_t max) {
  return guarded([&] { return inner_->get_bounded(key, max); });
}
Result<bool> HealthStorage::exists(std::string_view key) {
  return guarded([&] { return inner_->exists(key); });
}
Result<std::vector<std::string>> HealthStorage::list(std::string_view prefix) {
  return guarded([&] { return inner_->list(prefix); });
}
Result<std::vector<std::string>> HealthStorage::list_after(std::string_view prefix, std::string_view after) {
  return guarded([&] { return inner_->list_after(prefix, after); });
}
Status HealthStorage::remove(std::string_view key) {
  return guarded([&] { return inner_->remove(key); });
}
Result<std::optional<Bytes>> HealthStorage::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  return guarded([&] { return inner_->get_range(key, offset, len); });
}
Result<std::vector<bool>> HealthStorage::put_pack(std::span<const PackItem> items) {
  return guarded([&] { return inner_->put_pack(items); });
}
Result<std::optional<std::vector<bool>>> HealthStorage::put_built_pack(std::string_view pack_name,
                                                                      std::span<const uint8_t> pack,
                                                                      std::span<const PackMember> members) {
  return guarded([&] { return inner_->put_built_pack(pack_name, pack, members); });
}

}  // namespace brimlo::engine
