#include "core/ledger3/scope.h"

#include <algorithm>

namespace brimlo::ledger3 {

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits of either case, not all zero.
std::optional<Id16> folder_of(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  Id16 id{};
  for (size_t i = 0; i < 16; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (id == Id16{}) return std::nullopt;
  return id;
}

bool is_epoch(std::string_view s) { return !s.empty() && s.size() <= 10 && all_digits(s); }

bool zero(const Id16& id) { return id == Id16{}; }

}  // namespace

std::optional<EventScope> EventScope::of_key_id(std::string_view key_id) {
  static constexpr std::string_view kLedger = "ledger@", kShare = "share-ledger:";
  if (key_id.starts_with(kLedger)) {
    if (is_epoch(key_id.substr(kLedger.size()))) return vault();
    return std::nullopt;
  }
  if (key_id == "replica") return replica();
  if (key_id.starts_with(kShare)) {
    auto rest = key_id.substr(kShare.size());
    auto at = rest.find('@');
    if (at == std::string_view::npos || !is_epoch(rest.substr(at + 1))) return std::nullopt;
    auto folder = folder_of(rest.substr(0, at));
    if (!folder) return std::nullopt;
    return shared_writer(*folder);
  }
  return std::nullopt;
}

ScopeVerdict allows(const EventScope& scope, const Event& event) {
  using K = EventScope::Kind;
  using V = ScopeVerdict;
  const K k = scope.kind;
  if (k == K::Vault) return V::Apply;
  if (std::holds_alternative<DeviceEnrolled>(event.v)) return V::Apply;
  if (const auto* s = std::get_if<PackStored>(&event.v)) {
    switch (k) {
      case K::Replica: return zero(s->folder) && s->map_seq == 0 ? V::Apply : V::Refuse;
      case K::SharedWriter: return s->folder == scope.folder ? V::MarkStored : V::Refuse;
      case K::SharedOwn: return V::Apply;
      default: return V::Refuse;
    }
  }
  if (std::holds_alternative<PackVerified>(event.v)) {
    return k == K::SharedWriter || k == K::SharedViewer ? V::MarkVerified : V::Apply;
  }
  if (std::holds_alternative<PackDropped>(event.v)) {
    switch (k) {
      case K::SharedWriter: return V::MarkDropped;
      case K::SharedOwn: return V::Apply;
      default: return V::Refuse;
    }
  }
  if (const auto* p = std::get_if<RecordPublished>(&event.v)) {
    if (p->scope != scope.folder) return V::Refuse;
    if (k == K::SharedOwn) return V::Apply;
    if (k == K::SharedWriter && p->kind >= 1 && p->kind <= 3) return V::Apply;
    return V::Refuse;
  }
  // Folders, retirements, snapshots and backups belong to the vault alone.
  return V::Refuse;
}

}  // namespace brimlo::ledger3
