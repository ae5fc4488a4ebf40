#include "core/engine/members3_tee.h"

#include "core/log.h"
#include "core/storage_wrappers.h"

namespace brimlo::engine::members3 {

namespace {
constexpr std::string_view kLog = "brimlo::engine::members3";

bool is_record_name(std::string_view key) {
  return key.size() >= 6 && key.starts_with("vault/") && key.ends_with(".rec");
}
}  // namespace

template <typename T>
Result<T> Tee::read(Result<T> answer) {
  if (answer.ok() || !storage::is_network_error(answer.error())) return answer;
  Error e = std::move(answer).error();
  log::warn(kLog, {log::kv("storage", inner_.name())}, "membership not read from this storage: {}", e.full());
  std::lock_guard lock(mu_);
  if (!failure_) failure_ = std::move(e);
  return T{};
}

Result<std::optional<Bytes>> Tee::kept(std::string_view key, Result<std::optional<Bytes>> answer) {
  auto got = read(std::move(answer));
  if (got.ok() && got->has_value() && is_record_name(key)) {
    auto put = keep_.put_if_absent(key, **got);
    if (!put.ok()) log::debug(kLog, "membership record {} not kept locally: {}", key, put.error().full());
  }
  return got;
}

Result<std::optional<Bytes>> Tee::get(std::string_view key) { return kept(key, inner_.get(key)); }

Result<std::optional<Bytes>> Tee::get_bounded(std::string_view key, uint64_t max) {
  return kept(key, inner_.get_bounded(key, max));
}

Result<std::vector<std::string>> Tee::list(std::string_view prefix) { return read(inner_.list(prefix)); }

Result<std::vector<std::string>> Tee::list_after(std::string_view prefix, std::string_view after) {
  return read(inner_.list_after(prefix, after));
}

Result<std::optional<Bytes>> Tee::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  auto whole = BRIMLO_TRY(kept(key, inner_.get(key)));
  if (!whole) return whole;
  return std::optional<Bytes>(storage::cut_range(*whole, offset, len));
}

std::optional<Error> Tee::take_failure() {
  std::lock_guard lock(mu_);
  return std::exchange(failure_, std::nullopt);
}

bool Tee::failed() const {
  std::lock_guard lock(mu_);
  return failure_.has_value();
}

std::optional<Error> all_down(std::span<const std::unique_ptr<Tee>> tees) {
  if (tees.empty()) return std::nullopt;
  for (const auto& tee : tees)
    if (!tee->failed()) return std::nullopt;
  return tees.front()->take_failure();
}

}  // namespace brimlo::engine::members3
