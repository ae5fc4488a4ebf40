// The outermost layer of every opened storage: an operation on a storage that
// is skipped for this run fails at once with `StorageDown`, without touching
// it; otherwise the outcome is recorded with the storage health tracker.
#pragma once

#include <memory>
#include <string>

#include "core/engine/health.h"
#include "core/storage_wrappers.h"

namespace brimlo::engine {

class HealthStorage final : public ForwardingStorage {
 public:
  // The storage is known by the name the layer below reports.
  HealthStorage(std::unique_ptr<Storage> inner, Health health);

  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override;
  Result<std::optional<Bytes>> get(std::string_view key) override;
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list(std::string_view prefix) override;
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override;
  Status remove(std::string_view key) override;
  Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len) override;
  Result<std::vector<bool>> put_pack(std::span<const PackItem> items) override;
  Result<std::optional<std::vector<bool>>> put_built_pack(std::string_view pack_name, std::span<const uint8_t> pack,
                                                          std::span<const PackMember> members) override;

 protected:
  Storage& inner() const override { return *inner_; }

 private:
  template <typename Call>
  auto guarded(Call&& call) -> decltype(call());

  Health health_;
  std::string name_;
  std::unique_ptr<Storage> inner_;
};

}  // namespace brimlo::engine
