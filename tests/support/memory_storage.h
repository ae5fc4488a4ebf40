// Test storages: `MemoryStorage` keeps objects in a map; `FaultStorage` wraps
// any storage, counts calls per operation and fails the ones a test asks for.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/storage.h"
#include "core/storage_wrappers.h"

namespace brimlo::testing {

class MemoryStorage final : public Storage {
 public:
  explicit MemoryStorage(std::string name = "memory") : name_(std::move(name)) {}

  std::string name() const override { return name_; }
  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override;
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override;
  Status remove(std::string_view key) override;

  size_t size() const;

 private:
  std::string name_;
  mutable std::mutex mu_;
  std::map<std::string, Bytes, std::less<>> objects_;
};

// The operations of `Storage` in slot order.
enum class StorageOp {
  Name, PutIfAbsent, Get, GetBounded, Exists, List, ListAfter, Delete, GetRange,
  PutPack, PutBuiltPack, PackTarget, PackLocation, TakeNewPacks, ConditionalWrites, Count_
};

class FaultStorage final : public ForwardingStorage {
 public:
  // Asked before each keyed or listing call; an error is returned instead of calling the inner storage.
  using Fault = std::function<std::optional<Error>(StorageOp op, std::string_view key)>;

  explicit FaultStorage(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}

  void set_fault(Fault fault);
  // Fails the `nth` (1-based, counted from now) call of `op` with `error`.
  void fail_nth(StorageOp op, uint64_t nth, Error error);
  uint64_t calls(StorageOp op) const;

  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override;
  Result<std::optional<Bytes>> get(std::string_view key) override;
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list(std::string_view prefix) override;
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override;
  Status remove(std::string_view key) override;
  Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len) override;
  Result<std::vector<bool>> put_pack(std::span<const PackItem> items) override;

 protected:
  Storage& inner() const override { return *inner_; }

 private:
  std::optional<Error> enter(StorageOp op, std::string_view key);

  std::shared_ptr<Storage> inner_;
  mutable std::mutex mu_;
  Fault fault_;
  std::array<uint64_t, static_cast<size_t>(StorageOp::Count_)> calls_{};
};

}  // namespace brimlo::testing
