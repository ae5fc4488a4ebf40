// Where the vault's membership records travel on this device: a storage read
// through a `Tee`, which keeps a copy of every record it returns in the
// device's records mirror (`state/records3`) and answers an unreachable
// storage with nothing while remembering why; and `all_down`, which tells a
// session run that no storage answered at all.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage.h"

namespace brimlo::engine::members3 {

class Tee final : public Storage {
 public:
  // Neither storage is owned; both outlive the Tee.
  Tee(Storage& inner, Storage& keep) : inner_(inner), keep_(keep) {}

  std::string name() const override { return inner_.name(); }
  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override {
    return inner_.put_if_absent(key, bytes);
  }
  Result<std::optional<Bytes>> get(std::string_view key) override;
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override;
  Result<bool> exists(std::string_view key) override { return inner_.exists(key); }
  Result<std::vector<std::string>> list(std::string_view prefix) override;
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override;
  Status remove(std::string_view key) override { return inner_.remove(key); }
  Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len) override;

  // Takes the first network failure met, leaving the slot empty.
  std::optional<Error> take_failure();
  bool failed() const;

 private:
  // The inner answer, or the empty answer after a network failure.
  template <typename T>
  Result<T> read(Result<T> answer);
  Result<std::optional<Bytes>> kept(std::string_view key, Result<std::optional<Bytes>> answer);

  Storage& inner_;
  Storage& keep_;
  mutable std::mutex mu_;
  std::optional<Error> failure_;
};

// The first Tee's failure when every Tee has one; none otherwise, and with no Tees.
std::optional<Error> all_down(std::span<const std::unique_ptr<Tee>> tees);

}  // namespace brimlo::engine::members3
