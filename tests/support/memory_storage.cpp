#include "tests/support/memory_storage.h"

namespace brimlo::testing {

Result<bool> MemoryStorage::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  return objects_.emplace(std::string(key), Bytes(bytes.begin(), bytes.end())).second;
}

Result<std::optional<Bytes>> MemoryStorage::get_bounded(std::string_view key, uint64_t max) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::optional<Bytes>();
  if (it->second.size() > max) return storage::too_large(key, it->second.size(), max);
  return std::optional<Bytes>(it->second);
}

Result<bool> MemoryStorage::exists(std::string_view key) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  return objects_.contains(key);
}

Result<std::vector<std::string>> MemoryStorage::list_after(std::string_view prefix, std::string_view after) {
  BRIMLO_TRY(storage::validate_prefix(prefix));
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = objects_.lower_bound(prefix); it != objects_.end() && it->first.starts_with(prefix); ++it)
    if (it->first > after) out.push_back(it->first);
  return out;
}

Status MemoryStorage::remove(std::string_view key) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  if (auto it = objects_.find(key); it != objects_.end()) objects_.erase(it);
  return {};
}

size_t MemoryStorage::size() const {
  std::lock_guard lock(mu_);
  return objects_.size();
}

void FaultStorage::set_fault(Fault fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

void FaultStorage::fail_nth(StorageOp op, uint64_t nth, Error error) {
  auto seen = std::make_shared<uint64_t>(0);
  set_fault([=](StorageOp o, std::string_view) -> std::optional<Error> {
    if (o != op || ++*seen != nth) return std::nullopt;
    return error;
  });
}

uint64_t FaultStorage::calls(StorageOp op) const {
  std::lock_guard lock(mu_);
  return calls_[static_cast<size_t>(op)];
}

std::optional<Error> FaultStorage::enter(StorageOp op, std::string_view key) {
  Fault fault;
  {
    std::lock_guard lock(mu_);
    ++calls_[static_cast<size_t>(op)];
    fault = fault_;
  }
  return fault ? fault(op, key) : std::nullopt;
}

#define BRIMLO_FAULT(op, key, call)             \
  if (auto e = enter(op, key)) return *std::move(e); \
  return call

Result<bool> FaultStorage::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  BRIMLO_FAULT(StorageOp::PutIfAbsent, key, inner_->put_if_absent(key, bytes));
}
Result<std::optional<Bytes>> FaultStorage::get(std::string_view key) {
  BRIMLO_FAULT(StorageOp::Get, key, inner_->get(key));
}
Result<std::optional<Bytes>> FaultStorage::get_bounded(std::string_view key, uint64_t max) {
  BRIMLO_FAULT(StorageOp::GetBounded, key, inner_->get_bounded(key, max));
}
Result<bool> FaultStorage::exists(std::string_view key) { BRIMLO_FAULT(StorageOp::Exists, key, inner_->exists(key)); }
Result<std::vector<std::string>> FaultStorage::list(std::string_view prefix) {
  BRIMLO_FAULT(StorageOp::List, prefix, inner_->list(prefix));
}
Result<std::vector<std::string>> FaultStorage::list_after(std::string_view prefix, std::string_view after) {
  BRIMLO_FAULT(StorageOp::ListAfter, prefix, inner_->list_after(prefix, after));
}
Status FaultStorage::remove(std::string_view key) { BRIMLO_FAULT(StorageOp::Delete, key, inner_->remove(key)); }
Result<std::optional<Bytes>> FaultStorage::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  BRIMLO_FAULT(StorageOp::GetRange, key, inner_->get_range(key, offset, len));
}
Result<std::vector<bool>> FaultStorage::put_pack(std::span<const PackItem> items) {
  BRIMLO_FAULT(StorageOp::PutPack, items.empty() ? std::string_view() : std::string_view(items.front().first),
               inner_->put_pack(items));
}

#undef BRIMLO_FAULT

}  // namespace brimlo::testing
