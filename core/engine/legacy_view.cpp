#include "core/engine/legacy_view.h"

namespace brimlo::engine {

std::pair<crypto::SecretKey, std::vector<uint8_t>> view_cache_key(const crypto::SecretKey& master,
                                                                 std::string_view vault_hex,
                                                                 std::string_view device_hex) {
  return {master.derive_with_prefix(crypto::kFormat0, "ledger-view-cache"),
          crypto::aad_for_format(3, "ledger-view-cache", {crypto::as_bytes(vault_hex), crypto::as_bytes(device_hex)})};
}

Result<ledger::LedgerView> LegacyView::view(const ledger::LedgerStore& store, const LegacyViewInputs& in) {
  const DeviceFacts& facts = in.facts;
  ledger::ViewHooks hooks{
      [&](std::string_view key_id) { return in.key_for_id(key_id); },
      [&](const std::string& device) -> std::optional<uint64_t> {
        if (!facts.cache) return std::nullopt;
        auto it = facts.cache->revoked.find(device);
        if (it == facts.cache->revoked.end()) return std::nullopt;
        return it->second.cutoff_seq;
      },
      [&](const std::string& device, std::string_view key_id) { return facts.event_scope(device, key_id); }};
  ledger::ContextInputs context;
  context.epochs = in.epochs;
  context.this_device = facts.local.device_id.str();
  if (facts.cache) {
    for (const auto& [id, r] : facts.cache->revoked) context.revoked_cutoffs.emplace(id, r.cutoff_seq);
    for (const auto& [id, n] : facts.cache->share_viewers) context.share_viewers.emplace(id, n);
    for (const auto& [id, rec] : facts.cache->members) context.members.insert(id.str());
  }
  const std::string digest = ledger::view_context(store, hooks, context);

  std::lock_guard lock(mutex_);
  auto [key, aad] = view_cache_key(in.master, in.vault_hex, context.this_device);
  ledger::ViewAssembly::Request req{in.home, &key, std::move(aad), digest, context.this_device, in.clock, in.pending};
  return assembly_.view(store, hooks, req);
}

}  // namespace brimlo::engine
