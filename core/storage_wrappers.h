// Storages that wrap another and forward every operation, each adding one
// thing: sharing (`SharedStorage`), a check before pack writes
// (`HookedStorage`), request logs (`LoggedStorage`) and request counts
// (`CountingStorage`). Also the request log record and the test for errors
// that mean the network or a storage service cannot be reached.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/storage.h"

namespace brimlo {

// Forwards all fifteen operations to `inner()`; wrappers override what they add to.
class ForwardingStorage : public Storage {
 public:
  std::string name() const override { return inner().name(); }
  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override {
    return inner().put_if_absent(key, bytes);
  }
  Result<std::optional<Bytes>> get(std::string_view key) override { return inner().get(key); }
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override {
    return inner().get_bounded(key, max);
  }
  Result<bool> exists(std::string_view key) override { return inner().exists(key); }
  Result<std::vector<std::string>> list(std::string_view prefix) override { return inner().list(prefix); }
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override {
    return inner().list_after(prefix, after);
  }
  Status remove(std::string_view key) override { return inner().remove(key); }
  Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len) override {
    return inner().get_range(key, offset, len);
  }
  Result<std::vector<bool>> put_pack(std::span<const PackItem> items) override { return inner().put_pack(items); }
  Result<std::optional<std::vector<bool>>> put_built_pack(std::string_view pack_name, std::span<const uint8_t> pack,
                                                          std::span<const PackMember> members) override {
    return inner().put_built_pack(pack_name, pack, members);
  }
  uint64_t pack_target() const override { return inner().pack_target(); }
  std::optional<packs::PackLoc> pack_location(std::string_view key) const override { return inner().pack_location(key); }
  std::vector<NewPack> take_new_packs() override { return inner().take_new_packs(); }
  std::optional<bool> conditional_writes() const override { return inner().conditional_writes(); }

 protected:
  virtual Storage& inner() const = 0;
};

// Many holders of one opened storage.
class SharedStorage final : public ForwardingStorage {
 public:
  explicit SharedStorage(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}

 protected:
  Storage& inner() const override { return *inner_; }

 private:
  std::shared_ptr<Storage> inner_;
};

// Asked with the storage's name before every pack write; an error stops the write.
using WriteHook = std::function<Status(const std::string& storage_name)>;

class HookedStorage final : public ForwardingStorage {
 public:
  HookedStorage(std::unique_ptr<Storage> inner, std::shared_ptr<const WriteHook> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  Result<std::vector<bool>> put_pack(std::span<const PackItem> items) override;
  Result<std::optional<std::vector<bool>>> put_built_pack(std::string_view pack_name, std::span<const uint8_t> pack,
                                                          std::span<const PackMember> members) override;

 protected:
  Storage& inner() const override { return *inner_; }

 private:
  std::unique_ptr<Storage> inner_;
  std::shared_ptr<const WriteHook> hook_;
};

// Logs every request with its storage, backend, operation, key and milliseconds.
class LoggedStorage final : public ForwardingStorage {
 public:
  // `backend`: "local", "s3", "rclone" or "pool".
  LoggedStorage(std::unique_ptr<Storage> inner, std::string_view backend)
      : inner_(std::move(inner)), backend_(backend) {}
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
  std::unique_ptr<Storage> inner_;
  std::string backend_;
};

// Request counters, each updated atomically; never reset here.
struct StorageCalls {
  std::atomic<uint64_t> lists{0}, listed{0}, gets{0}, puts{0}, exists_checks{0}, deletes{0};
  std::atomic<uint64_t> ledger_lists{0}, ledger_listed{0}, ledger_gets{0};
  std::atomic<uint64_t> manifest_lists{0}, manifest_listed{0}, manifest_gets{0};
  std::atomic<uint64_t> chunk_gets{0};
};

class CountingStorage final : public ForwardingStorage {
 public:
  CountingStorage(std::unique_ptr<Storage> inner, std::shared_ptr<StorageCalls> calls)
      : inner_(std::move(inner)), calls_(std::move(calls)) {}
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
  void count_get(std::string_view key);
  void count_list(std::string_view prefix, const std::vector<std::string>& keys);
  std::unique_ptr<Storage> inner_;
  std::shared_ptr<StorageCalls> calls_;
};

namespace storage {

// The target of the storage module's log records.
inline constexpr std::string_view kLogTarget = "brimlo::storage";

// Logs one storage request: at trace for chunk and pack data (and their 404s),
// else at debug. `key` is the prefix for listings.
void log_request(std::string_view storage, std::string_view backend, std::string_view op, std::string_view key,
                 uint64_t sent, std::optional<uint16_t> status, uint64_t result, uint64_t ms, const Error* error);

// "{}: the network does not answer ({})", of kind `ErrorKind::NetworkUnavailable`.
Error network_unavailable(std::string_view what, std::string_view detail);
// Whether the failure means the network or a storage service cannot be reached.
bool is_network_error(const Error& error);

}  // namespace storage
}  // namespace brimlo
