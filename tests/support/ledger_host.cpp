#include "tests/support/ledger_host.h"

#include "core/ledger3/envelope.h"
#include "core/record/kinds.h"
#include "tests/support/record_fakes.h"

namespace brimlo::testing {

TestLedgerHost::TestLedgerHost(uint8_t seed)
    : signer(test_signing_key(seed)) {
  device = record::hex16(ledger3::device_bin_for(signer->verifying_key()));
  keys.insert(0, crypto::SecretKey(std::array<uint8_t, 32>{0x30}));
}

record::Id16 TestLedgerHost::id() const { return *record::parse_id16(device); }

Status TestLedgerHost::ensure_active() const {
  if (is_removed) return Error("this device was removed from the vault");
  return {};
}

std::string TestLedgerHost::device_name(const std::string& d) const {
  auto it = names.find(d);
  return it == names.end() ? d.substr(0, 8) : it->second;
}

std::set<record::Id16> TestLedgerHost::epoch_writers(uint32_t epoch) const {
  auto it = writers.find(epoch);
  return it == writers.end() ? std::set<record::Id16>{} : it->second;
}

Result<std::vector<engine::LedgerStorage>> TestLedgerHost::described_storages(bool include_cold) {
  std::vector<engine::LedgerStorage> out;
  for (const std::shared_ptr<Storage>& s : storages) {
    const std::string name = s->name();
    if (!include_cold && cold.contains(name)) continue;
    out.push_back({name, s, cold.contains(name), carriers.contains(name)});
  }
  return out;
}

bool TestLedgerHost::storage_failed(const std::string& storage, const Error&) {
  if (!unreachable.contains(storage)) return false;
  down.push_back(storage);
  return true;
}

}  // namespace brimlo::testing
