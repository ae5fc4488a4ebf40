// Folder policies: set in the keyring and shared with the vault's other
// devices through this device's policy record, which always carries the
// policies of all of its live folders.
#include <algorithm>

#include "core/engine/engine.h"
#include "core/engine/logged.h"
#include "core/engine/members3.h"
#include "core/engine/records3_io.h"
#include "core/hex.h"
#include "core/record/compact.h"
#include "core/records3.h"

namespace brimlo {

namespace {

// Whether a stored policy asks for anything; a cleared one is written as none.
bool asks(const policy::Policy& p) {
  return p.min_copies > 0 || !p.min_per_place.empty() || p.verified_within_days.has_value();
}

// The entries of every live folder whose policy was ever set, by folder id.
Result<std::vector<std::pair<record::Id16, records3::PolicyEntry>>> policy_entries(const vault::Keyring& keyring) {
  std::vector<std::pair<record::Id16, records3::PolicyEntry>> out;
  for (const auto& [id, rec] : keyring.folders) {
    if (rec.policy_updated_utc < 1 || !rec.live()) continue;
    auto fid = record::parse_id16(id.str());
    if (!fid) continue;
    records3::PolicyEntry entry;
    if (rec.policy && asks(*rec.policy)) entry.policy = records3::PolicyWire::from(*rec.policy);
    entry.updated_utc = rec.policy_updated_utc;
    out.emplace_back(*fid, std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

Status Engine::set_policy(std::string_view folder, std::optional<policy::Policy> policy) {
  return engine::logged_on<Status>("set policy", folder, [&]() -> Status {
    if (local_vault_.member) return Error("a member device cannot set policies on the owner's folders");
    auto [resolved, path] = BRIMLO_TRY(resolve_folder(folder));
    const auto now = static_cast<int64_t>(engine::now_secs());
    auto it = keyring_.folders.find(resolved.folder_id);
    if (it == keyring_.folders.end()) return Error::fmt("unknown folder {}", folder);
    vault::FolderRecord& rec = it->second;
    rec.policy = policy.value_or(policy::Policy{});
    // Strictly rising on this device, whatever the clock does.
    rec.policy_updated_utc = std::max(now, rec.policy_updated_utc + 1);
    BRIMLO_TRY(keyring_.save(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));
    BRIMLO_TRY(note_written());

    records3::PolicyBody body;
    body.entries = BRIMLO_TRY(policy_entries(keyring_));
    OpenedStorages storages = BRIMLO_TRY(metadata_storages(false));
    if (storages.empty()) return {};  // the change stays local until a storage is added
    const record::Id16 vault = BRIMLO_TRY(engine::bin(local_vault_.vault_id.str()));
    body.device = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
    if (vault_epochs_.keys.empty()) return Error("this device holds no vault key to seal the policy record with");
    const uint32_t epoch = vault_epochs_.keys.rbegin()->first;
    const record::StreamRef stream{.kind = record::Kind::Policy, .device = body.device};

    const std::set<std::string> drained = drained_storages();
    engine::records3_io::Publication p{health_, {config_.storages, drained}, storages, false, vault, {}};
    p.seal = [&](uint64_t seq) -> Result<std::vector<record::NamedPart>> {
      body.seq = seq;
      compact::Writer w;
      body.encode(w);
      auto compressed = record::RecordWriter::compress(w.view());
      if (!compressed.ok()) return Error::fmt("encode record body: {}", compressed.error().full());
      return with_writer3([&](const record::RecordWriter& writer) -> Result<std::vector<record::NamedPart>> {
        auto sealed = BRIMLO_TRY(writer.seal_compressed(stream, seq, seq, record::KeyId::registry(epoch), *compressed));
        return std::move(sealed.parts);
      });
    };
    BRIMLO_TRY(engine::records3_io::publish(p, stream));
    return {};
  });
}

}  // namespace brimlo
