// The merged view of every device's ledger, cached in memory and in
// `ledger/view.rec` under a digest of everything that decides what counts.
#include "core/engine/ledger3_ops.h"
#include "core/hex.h"
#include "core/ledger3/view_build.h"
#include "core/record/kinds.h"
#include "core/storages3/aliases.h"
#include "core/util.h"

namespace brimlo::engine {

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
void put_le(Bytes& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

Bytes le32(uint32_t v) {
  Bytes b;
  put_le(b, v);
  return b;
}
Bytes le64(uint64_t v) {
  Bytes b;
  put_le(b, v);
  return b;
}

// The storage aliases of `state/storage-aliases3.json` keyed by a well-formed id.
storages3::aliases::Aliases stored_aliases(const std::filesystem::path& home) {
  storages3::aliases::Aliases out;
  auto doc = util::read_json_or_default<json::Value>(home / "state" / "storage-aliases3.json");
  if (!doc.ok() || !doc->is_object()) return out;
  auto it = doc->find("aliases");
  if (it == doc->end() || !it->is_object()) return out;
  for (const auto& [key, names] : it->items()) {
    auto id = record::parse_id16(key);
    std::map<std::string, std::string> map;
    if (!id || !json::read_into(names, map).ok()) continue;
    out.emplace(*id, std::move(map));
  }
  return out;
}

}  // namespace

std::string LedgerOps::view3_context() const {
  std::vector<Bytes> parts;
  for (const auto& [epoch, key] : host_.vault_keys().all()) {
    parts.push_back(le32(epoch));
    const crypto::Hash32 h = crypto::blake3(key.bytes());
    parts.push_back(Bytes(h.begin(), h.end()));
  }
  const Members3& m = core_->members;
  for (const auto& [folder, keys] : m.granted.all()) {
    parts.push_back(Bytes(folder.begin(), folder.end()));
    for (const auto& [epoch, key] : keys.keys) {
      parts.push_back(le32(epoch));
      const crypto::Hash32 h = crypto::blake3(key.bytes());
      parts.push_back(Bytes(h.begin(), h.end()));
    }
  }
  for (const auto& [device, cutoff] : m.cutoffs) {
    parts.push_back(Bytes(device.begin(), device.end()));
    parts.push_back(le64(cutoff));
  }
  for (const auto& [device, entry] : m.devices.devices) {
    parts.push_back(Bytes(device.begin(), device.end()));
    parts.push_back(Bytes{static_cast<uint8_t>(org_untrusted3(device) ? 1 : 0)});
  }
  for (const auto& [key, member] : m.members.members()) {
    parts.push_back(Bytes(key.first.begin(), key.first.end()));
    parts.push_back(Bytes(key.second.begin(), key.second.end()));
  }
  for (const auto& [device, replica] : core_->replicas) {
    parts.push_back(Bytes{'r', 'e', 'p', 'l', 'i', 'c', 'a'});
    parts.push_back(Bytes(device.begin(), device.end()));
  }
  for (const auto& [folder, state] : m.folders.folders) {
    parts.push_back(Bytes(folder.begin(), folder.end()));
    for (const auto& [device, entries] : state.history) {
      parts.push_back(Bytes(device.begin(), device.end()));
      for (const auto& [stamp, role] : entries) {
        parts.push_back(le64(stamp.counter));
        parts.push_back(Bytes(stamp.device.begin(), stamp.device.end()));
        parts.push_back(Bytes{static_cast<uint8_t>(role ? static_cast<uint8_t>(*role) + 1 : 0)});
      }
    }
  }
  std::vector<std::span<const uint8_t>> spans(parts.begin(), parts.end());
  const Bytes framed = crypto::aad_for_format(3, "ledger3-view-context", spans);
  return hex::encode(crypto::blake3(framed));
}

std::pair<crypto::SecretKey, std::vector<uint8_t>> LedgerOps::view3_key() const {
  return {ledger3::view_cache_key(host_.master_key()), ledger3::view_cache_aad(host_.vault_hex(), host_.device_hex())};
}

void LedgerOps::reset_view() {
  std::lock_guard lock(core_->view_mutex);
  core_->view.reset();
}

Result<ledger3::LedgerView> LedgerOps::view3() {
  std::string context = view3_context();
  Core3& core = *core_;
  std::lock_guard lock(core.view_mutex);
  auto [key, aad] = view3_key();
  const ledger3::ViewCacheFile file{host_.home() / "ledger" / "view.rec", std::move(key), std::move(aad),
                                    std::move(context)};
  const Members3& m = core.members;
  ledger3::ViewInputs in{[this](const std::string& key_id) { return key_for3(key_id); },
                         [this](const Id16& device, const std::string& key_id) { return scope3(device, key_id); },
                         m.folders, &m.cutoffs,
                         [&](const Id16& device, const ledger::Base& base) {
                           if (!key_for3(base.key_id)) return false;
                           auto scope = scope3(device, base.key_id);
                           if (!scope || scope->kind != ledger3::EventScope::Kind::Vault) return false;
                           auto cut = m.cutoffs.find(device);
                           return cut == m.cutoffs.end() || base.seq <= cut->second;
                         }};
  BRIMLO_TRY(ledger3::refresh_view(core.store, core.view, file, in));
  ledger3::LedgerView view = core.store.finish(core.view->view);
  storages3::aliases::Aliases aliases = stored_aliases(host_.home());
  if (!aliases.empty()) view = storages3::aliases::localize(std::move(view), aliases);
  return view;
}

}  // namespace brimlo::engine
