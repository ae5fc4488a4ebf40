// The engine's side of its format-3 ledger: the core (the local store, the
// events waiting for the next batch, the membership snapshot, the cached
// merged view, the replicas), the keys that seal and open batches, the scopes
// a writer's events get, the commit of waiting events, the push of own
// batches and the merged view. What it needs of the engine comes through
// `LedgerHost`, so that tests drive it without one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/engine/ledger_recovery.h"
#include "core/engine/members3.h"
#include "core/error.h"
#include "core/ledger/events.h"
#include "core/ledger3/scope.h"
#include "core/ledger3/store.h"
#include "core/ledger3/view_cache.h"
#include "core/membership3/keys.h"
#include "core/record/accept.h"
#include "core/signing.h"

namespace brimlo {
class Storage;
namespace blockmap {
class SharedTable;
}
}  // namespace brimlo

namespace brimlo::engine {

// A metadata storage with what its configuration says of it.
struct LedgerStorage {
  std::string name;
  std::shared_ptr<Storage> storage;
  bool cold = false;
  bool carrier = false;  // a local-directory transferrer, never listed for ledger objects
};

// What the ledger operations ask of the engine that holds them.
class LedgerHost {
 public:
  virtual ~LedgerHost() = default;
  virtual const std::filesystem::path& home() const = 0;
  virtual const std::string& vault_hex() const = 0;
  virtual const std::string& device_hex() const = 0;
  // A member device of another person's vault: one shared folder, no vault keys.
  virtual bool member_device() const = 0;
  virtual const crypto::SecretKey& master_key() const = 0;
  virtual const crypto::SigningKey& signing_key() const = 0;
  virtual const membership3::VaultKeys& vault_keys() const = 0;
  // This device holds a removal notice.
  virtual bool removed() const = 0;
  // The active gate: the refusal of a removed device, else success.
  virtual Status ensure_active() const = 0;
  // The organisation's judgement; with no organisation nobody is refused.
  virtual bool has_organisation() const = 0;
  virtual bool belongs(const std::string& device_hex) const = 0;
  virtual bool org_refuses(const std::string& device_hex) const = 0;
  virtual std::string device_name(const std::string& device_hex) const = 0;
  // Vault key epochs written twice and not settled, ascending, and who wrote one.
  virtual std::vector<uint32_t> unresolved_epochs() const = 0;
  virtual std::set<Id16> epoch_writers(uint32_t epoch) const = 0;
  // The next logical clock value for a batch, reserving a block when needed.
  virtual Result<uint64_t> next_clock() = 0;
  // The open, undrained metadata storages in configuration order.
  virtual Result<std::vector<std::shared_ptr<Storage>>> metadata_storages() = 0;
  // The metadata storages with their configuration marks, cold ones only when asked.
  virtual Result<std::vector<LedgerStorage>> described_storages(bool include_cold);
  // Offers a storage's failure to the health tracker: true when the storage
  // is unreachable and marked down for the run.
  virtual bool storage_failed(const std::string& storage, const Error& error) = 0;
  // Whether a live, non-backup folder of the keyring lists a file with blocks.
  virtual bool folders_hold_files() const = 0;
};

struct Core3 {
  ledger3::LedgerStore store;
  std::vector<ledger3::Event> pending;
  Members3 members;
  std::string pull_note = "not pulled";
  std::mutex view_mutex;
  std::optional<ledger3::ViewCache> view;
  std::mutex tables_mutex;
  std::map<Id16, std::shared_ptr<blockmap::SharedTable>> tables;
  std::map<Id16, std::pair<std::string, crypto::VerifyingKey>> replicas;
  std::mutex refused_mutex;
  record::RecordsRefused refused;
  std::optional<crypto::SecretKey> recovery_key;

  // Opens `<home>/ledger` for this device; "id {} is not 16 bytes of hex"
  // when the device id is not.
  static Result<std::unique_ptr<Core3>> open(const std::filesystem::path& home, std::string_view vault_hex,
                                             std::string_view device_hex);

 private:
  explicit Core3(ledger3::LedgerStore s) : store(std::move(s)) {}
};

// A key with the id written into every record it seals.
struct LedgerKey {
  std::string key_id;
  crypto::SecretKey key;
};

// The key a key id names from held keys alone: vault ledger keys (never on a
// member device) and share ledger keys of held folder epochs.
std::optional<crypto::SecretKey> key_for3_in(const membership3::VaultKeys& vault_keys,
                                             const membership3::GrantedKeys& folder_keys, bool member_device,
                                             std::string_view key_id);
// The scope a device's batches get under a vault or share ledger key id, from
// the membership snapshot alone.
std::optional<ledger3::EventScope> scope3_in(const Members3& members, const Id16& device, std::string_view key_id);

// The pending-events journal `ledger/pending3.json`: written whole, removed when empty.
Status write_pending3(const std::filesystem::path& home, const std::vector<ledger3::Event>& events);
// The events and whether a damaged journal was set aside.
std::pair<std::vector<ledger3::Event>, bool> load_pending3(const std::filesystem::path& home);
// The format-2 events still waiting from before, `ledger/pending.json`.
std::pair<std::vector<ledger::Event>, bool> load_deferred(const std::filesystem::path& home);
void clear_deferred(const std::filesystem::path& home);

// The folders whose earlier records were announced into their share ledger.
std::set<std::string> announced3(const std::filesystem::path& home);

class LedgerOps {
 public:
  // Opens the core; the alarm starts empty until `raise_alarm`.
  static Result<std::unique_ptr<LedgerOps>> open(LedgerHost& host);

  // Loads both journals, drops format-3 events already sealed, and raises
  // the alarm of the open (once per engine).
  void load_journals_and_alarm();
  // Replaces the core after another process changed the device directory;
  // the alarm stays.
  Status reopen_core();

  Core3& core() { return *core_; }
  const Core3& core() const { return *core_; }
  Alarm& alarm() { return alarm_; }
  bool fenced() const { return fenced_; }
  void set_fenced(bool on) { fenced_ = on; }
  // An operation of several steps that commits once at its end.
  void set_cycle(bool on) { cycle_ = on; }
  bool cycle() const { return cycle_; }
  std::vector<ledger::Event>& legacy() { return legacy_; }

  // --- keys and scopes
  Id16 me3() const;
  uint64_t own_head3() const;
  Result<LedgerKey> ledger_key3() const;
  Result<LedgerKey> share_ledger_key(const membership3::GrantedKeys& folder_keys, const Id16& folder) const;
  std::optional<crypto::SecretKey> key_for3(std::string_view key_id) const;
  std::optional<ledger3::EventScope> scope3(const Id16& device, std::string_view key_id) const;
  bool org_untrusted3(const Id16& device) const;
  std::vector<Id16> shared_folders() const;

  // --- the merged view
  Result<ledger3::LedgerView> view3();
  void reset_view();
  std::pair<crypto::SecretKey, std::vector<uint8_t>> view3_key() const;
  std::string view3_context() const;

  // --- health and the write gate
  LedgerHealth ledger_health() const;
  Status ensure_ledger_writable() const;
  std::string epoch_fork_detail(uint32_t epoch) const;
  Result<bool> ledger_lost_everywhere(bool force);
  // Records the fork notice, fences the engine and gives the refusal.
  Error refuse_fork(const std::string& detail);

  // --- commit and push
  Result<std::optional<uint64_t>> commit3();
  // Commits once even inside a cycle.
  Result<std::optional<uint64_t>> commit_now();
  Status defer_events();
  bool pending3_already_sealed(const std::vector<ledger3::Event>& events) const;
  Status push_own_batches3();
  // Pushes this device's batches to one storage; the seq contiguous there.
  Result<uint64_t> push_contiguous(Storage& storage, const crypto::VerifyingKey& own_key);

  LedgerHost& host() const { return host_; }

 private:
  LedgerOps(LedgerHost& host, std::unique_ptr<Core3> core) : host_(host), core_(std::move(core)) {}
  Result<std::optional<uint64_t>> commit_taken(std::vector<ledger3::Event>& taken);
  Result<uint64_t> seal_scopes(std::map<Id16, std::vector<ledger3::Event>>& scopes, size_t& events);

  LedgerHost& host_;
  std::unique_ptr<Core3> core_;
  Alarm alarm_;
  bool fenced_ = false;
  bool cycle_ = false;
  std::vector<ledger::Event> legacy_;
};

}  // namespace brimlo::engine
