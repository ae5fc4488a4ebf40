// The engine's format-3 ledger: the host the ledger operations ask, owned with
// the operations in one heap slot so that both keep their address when the
// engine moves. The host points back at its engine; the engine rebinds it on
// every access, so a moved engine is never reached through a stale pointer.
#pragma once

#include <memory>
#include <string>

#include "core/engine/ledger3_ops.h"
#include "core/vault/records.h"

namespace brimlo {
class Engine;
}

namespace brimlo::engine {

class EngineLedgerHost final : public LedgerHost {
 public:
  EngineLedgerHost(std::filesystem::path home, std::string vault_hex, std::string device_hex, bool member)
      : home_(std::move(home)), vault_hex_(std::move(vault_hex)), device_hex_(std::move(device_hex)), member_(member) {}

  // Points the host at its engine and takes the vault keys it holds now. A
  // host bound to a const engine answers every question but hands out no
  // clock values and opens no storages.
  void bind(Engine& engine);
  void bind(const Engine& engine);

  const std::filesystem::path& home() const override { return home_; }
  const std::string& vault_hex() const override { return vault_hex_; }
  const std::string& device_hex() const override { return device_hex_; }
  bool member_device() const override { return member_; }
  const crypto::SecretKey& master_key() const override;
  const crypto::SigningKey& signing_key() const override;
  const membership3::VaultKeys& vault_keys() const override { return vault_keys_; }
  bool removed() const override;
  Status ensure_active() const override;
  bool has_organisation() const override;
  bool belongs(const std::string& device_hex) const override;
  bool org_refuses(const std::string& device_hex) const override;
  std::string device_name(const std::string& device_hex) const override;
  std::vector<uint32_t> unresolved_epochs() const override;
  std::set<Id16> epoch_writers(uint32_t epoch) const override;
  Result<uint64_t> next_clock() override;
  Result<std::vector<std::shared_ptr<Storage>>> metadata_storages() override;
  Result<std::vector<LedgerStorage>> described_storages(bool include_cold) override;
  bool storage_failed(const std::string& storage, const Error& error) override;
  bool folders_hold_files() const override;

 private:
  const Engine& engine() const;

  std::filesystem::path home_;
  std::string vault_hex_;
  std::string device_hex_;
  bool member_;
  const Engine* engine_ = nullptr;
  Engine* writable_ = nullptr;
  membership3::VaultKeys vault_keys_;
};

// The ledger operations with the host they were opened on.
struct EngineLedger {
  EngineLedgerHost host;
  std::unique_ptr<LedgerOps> ops;

  // Opens `<home>/ledger` for the device of `vault`.
  static Result<std::unique_ptr<EngineLedger>> open(const std::filesystem::path& home, const vault::LocalVault& vault);

  explicit EngineLedger(EngineLedgerHost h) : host(std::move(h)) {}
};

}  // namespace brimlo::engine
