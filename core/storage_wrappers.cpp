#include "core/storage_wrappers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "core/env/clock.h"
#include "core/log.h"

namespace brimlo {
namespace {

// Whole milliseconds since `start` on the clock in force; 0 if it went backwards.
uint64_t ms_since(env::MonoTime start) {
  auto d = env::clock().now() - start;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

template <typename T>
const Error* error_of(const Result<T>& r) {
  return r.ok() ? nullptr : &r.error();
}

uint64_t len_of(const Result<std::optional<Bytes>>& r) { return r.ok() && r.value() ? r.value()->size() : 0; }
uint64_t count_of(const Result<std::vector<std::string>>& r) { return r.ok() ? r.value().size() : 0; }

// The record of a whole pack write, at debug level, with the fields of its
// success or of its failure.
void log_pack(const Error* error, std::initializer_list<log::Kv> success_fields,
              std::initializer_list<log::Kv> failure_fields) {
  if (error)
    log::write(log::Level::Debug, storage::kLogTarget, failure_fields, "storage request failed: {:#}", *error);
  else
    log::write(log::Level::Debug, storage::kLogTarget, success_fields, "storage request");
}

}  // namespace

Result<std::vector<bool>> HookedStorage::put_pack(std::span<const PackItem> items) {
  BRIMLO_TRY((*hook_)(inner_->name()));
  return inner_->put_pack(items);
}

Result<std::optional<std::vector<bool>>> HookedStorage::put_built_pack(std::string_view pack_name,
                                                                       std::span<const uint8_t> pack,
                                                                       std::span<const PackMember> members) {
  BRIMLO_TRY((*hook_)(inner_->name()));
  return inner_->put_built_pack(pack_name, pack, members);
}

// --- LoggedStorage ---

#define BRIMLO_LOGGED(op, key, sent, result_expr, call)                                          \
  auto start_ = env::clock().now();                                                                     \
  auto r = call;                                                                                  \
  storage::log_request(inner_->name(), backend_, op, key, sent, std::nullopt, result_expr, ms_since(start_), \
                       error_of(r));                                                              \
  return r

Result<bool> LoggedStorage::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  BRIMLO_LOGGED("put", key, bytes.size(), r.ok() && r.value() ? 1 : 0, inner_->put_if_absent(key, bytes));
}
Result<std::optional<Bytes>> LoggedStorage::get(std::string_view key) {
  BRIMLO_LOGGED("get", key, 0, len_of(r), inner_->get(key));
}
Result<std::optional<Bytes>> LoggedStorage::get_bounded(std::string_view key, uint64_t max) {
  BRIMLO_LOGGED("get", key, 0, len_of(r), inner_->get_bounded(key, max));
}
Result<bool> LoggedStorage::exists(std::string_view key) {
  BRIMLO_LOGGED("exists", key, 0, r.ok() && r.value() ? 1 : 0, inner_->exists(key));
}
Result<std::vector<std::string>> LoggedStorage::list(std::string_view prefix) {
  BRIMLO_LOGGED("list", prefix, 0, count_of(r), inner_->list(prefix));
}
Result<std::vector<std::string>> LoggedStorage::list_after(std::string_view prefix, std::string_view after) {
  BRIMLO_LOGGED("list_after", prefix, 0, count_of(r), inner_->list_after(prefix, after));
}
Status LoggedStorage::remove(std::string_view key) { BRIMLO_LOGGED("delete", key, 0, 0, inner_->remove(key)); }
Result<std::optional<Bytes>> LoggedStorage::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  BRIMLO_LOGGED("get_range", key, 0, len_of(r), inner_->get_range(key, offset, len));
}

#undef BRIMLO_LOGGED

Result<std::vector<bool>> LoggedStorage::put_pack(std::span<const PackItem> items) {
  uint64_t sent = 0;
  for (const auto& item : items) sent += item.second.size();
  auto start = env::clock().now();
  auto r = inner_->put_pack(items);
  const uint64_t ms = ms_since(start);
  const std::string name = inner_->name();
  const std::string_view first = items.empty() ? std::string_view() : std::string_view(items.front().first);
  const uint64_t members = items.size();
  uint64_t fresh = 0;
  if (r.ok())
    for (bool b : r.value()) fresh += b ? 1 : 0;
  const std::string_view op = "put_pack";
  if (log::enabled(log::Level::Debug, storage::kLogTarget))
    log_pack(error_of(r),
             {log::kv("storage", name), log::kv("op", op), log::kv("members", members), log::kv("new", fresh),
              log::kv("first", first), log::kv("sent", sent), log::kv("ms", ms)},
             {log::kv("storage", name), log::kv("op", op), log::kv("members", members), log::kv("first", first),
              log::kv("ms", ms)});
  return r;
}

Result<std::optional<std::vector<bool>>> LoggedStorage::put_built_pack(std::string_view pack_name,
                                                                       std::span<const uint8_t> pack,
                                                                       std::span<const PackMember> members) {
  auto start = env::clock().now();
  auto r = inner_->put_built_pack(pack_name, pack, members);
  const uint64_t ms = ms_since(start);
  const std::string name = inner_->name();
  const uint64_t count = members.size();
  const uint64_t sent = pack.size();
  const bool taken = r.ok() && r.value().has_value();
  const std::string_view op = "put_built_pack";
  if (log::enabled(log::Level::Debug, storage::kLogTarget))
    log_pack(error_of(r),
             {log::kv("storage", name), log::kv("op", op), log::kv("members", count), log::kv("taken", taken),
              log::kv("sent", sent), log::kv("ms", ms)},
             {log::kv("storage", name), log::kv("op", op), log::kv("members", count), log::kv("ms", ms)});
  return r;
}

// --- CountingStorage ---

void CountingStorage::count_get(std::string_view key) {
  calls_->gets++;
  if (key.starts_with("ledger/")) calls_->ledger_gets++;
  if (key.starts_with("manifests/")) calls_->manifest_gets++;
  if (key.starts_with("chunks/")) calls_->chunk_gets++;
}

void CountingStorage::count_list(std::string_view prefix, const std::vector<std::string>& keys) {
  calls_->lists++;
  calls_->listed += keys.size();
  if (prefix.starts_with("ledger/")) calls_->ledger_lists++;
  if (prefix.starts_with("manifests/")) calls_->manifest_lists++;
  for (const auto& k : keys) {
    if (k.starts_with("ledger/")) calls_->ledger_listed++;
    if (k.starts_with("manifests/")) calls_->manifest_listed++;
  }
}

Result<bool> CountingStorage::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  calls_->puts++;
  return inner_->put_if_absent(key, bytes);
}
Result<std::optional<Bytes>> CountingStorage::get(std::string_view key) {
  count_get(key);
  return inner_->get(key);
}
Result<std::optional<Bytes>> CountingStorage::get_bounded(std::string_view key, uint64_t max) {
  count_get(key);
  return inner_->get_bounded(key, max);
}
Result<bool> CountingStorage::exists(std::string_view key) {
  calls_->exists_checks++;
  return inner_->exists(key);
}
Result<std::vector<std::string>> CountingStorage::list(std::string_view prefix) {
  auto r = inner_->list(prefix);
  if (r.ok()) count_list(prefix, r.value());
  return r;
}
Result<std::vector<std::string>> CountingStorage::list_after(std::string_view prefix, std::string_view after) {
  auto r = inner_->list_after(prefix, after);
  if (r.ok()) count_list(prefix, r.value());
  return r;
}
Status CountingStorage::remove(std::string_view key) {
  calls_->deletes++;
  return inner_->remove(key);
}
Result<std::optional<Bytes>> CountingStorage::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  calls_->gets++;
  return inner_->get_range(key, offset, len);
}
Result<std::vector<bool>> CountingStorage::put_pack(std::span<const PackItem> items) {
  calls_->puts++;
  return inner_->put_pack(items);
}
Result<std::optional<std::vector<bool>>> CountingStorage::put_built_pack(std::string_view pack_name,
                                                                         std::span<const uint8_t> pack,
                                                                         std::span<const PackMember> members) {
  calls_->puts++;
  return inner_->put_built_pack(pack_name, pack, members);
}

namespace storage {

void log_request(std::string_view storage, std::string_view backend, std::string_view op, std::string_view key,
                 uint64_t sent, std::optional<uint16_t> status, uint64_t result, uint64_t ms, const Error* error) {
  std::string_view stripped = key;
  while (stripped.starts_with('/')) stripped.remove_prefix(1);
  bool data = stripped.find("chunks/") != std::string_view::npos || stripped.starts_with("packs/") ||
              key.find("/chunks/") != std::string_view::npos || key.find("/packs/") != std::string_view::npos;
  log::Level level;
  if (error)
    level = log::Level::Debug;
  else if (status && *status >= 400)
    level = *status == 404 && data ? log::Level::Trace : log::Level::Debug;
  else
    level = data ? log::Level::Trace : log::Level::Debug;
  if (!log::enabled(level, kLogTarget)) return;
  if (error) {
    log::write(level, kLogTarget,
               {log::kv("storage", storage), log::kv("backend", backend), log::kv("op", op), log::kv("key", key),
                log::kv("sent", sent), log::kv("ms", ms)},
               "storage request failed: {:#}", *error);
  } else if (status) {
    const uint64_t code = *status;
    log::write(level, kLogTarget,
               {log::kv("storage", storage), log::kv("backend", backend), log::kv("op", op), log::kv("key", key),
                log::kv("sent", sent), log::kv("status", code), log::kv("got", result), log::kv("ms", ms)},
               "storage request");
  } else {
    log::write(level, kLogTarget,
               {log::kv("storage", storage), log::kv("backend", backend), log::kv("op", op), log::kv("key", key),
                log::kv("sent", sent), log::kv("result", result), log::kv("ms", ms)},
               "storage request");
  }
}

Error network_unavailable(std::string_view what, std::string_view detail) {
  return Error(fmt::format("{}: the network does not answer ({})", what, detail), ErrorKind::NetworkUnavailable);
}

bool is_network_error(const Error& error) {
  static constexpr std::array<int, 10> kNetworkErrno{ECONNREFUSED, ECONNRESET, EHOSTUNREACH, ENETUNREACH, ECONNABORTED,
                                                     ENOTCONN,     EADDRNOTAVAIL, ENETDOWN,  EPIPE,       ETIMEDOUT};
  for (const auto& f : error.chain()) {
    if (f.kind == ErrorKind::NetworkUnavailable || f.kind == ErrorKind::StorageDown) return true;
    if (f.os_error != 0 && std::find(kNetworkErrno.begin(), kNetworkErrno.end(), f.os_error) != kNetworkErrno.end())
      return true;
  }
  std::string text = error.full();
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 17> kPhrases{
      "http 502",        "http 503",          "http 504",         "connection refused",     "connection reset",
      "connection aborted", "timed out",      "i/o timeout",      "deadline exceeded",      "no such host",
      "name resolution", "network is unreachable", "no route to host", "host is down",     "dial tcp",
      "tls handshake timeout", "timeout awaiting response"};
  for (auto p : kPhrases)
    if (text.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace storage
}  // namespace brimlo
