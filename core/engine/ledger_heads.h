// Storages are not trusted to show every ledger in full: they can lose,
// withhold or roll back batches. Two guards run with every pull. The catch-up
// asks the vault's other devices for proofs of their ledger heads, keeps every
// proved head in `ledger/proofs.json` and fetches the batches this device lacks
// straight from the peer that proved them. The rollback judgement compares,
// storage by storage, what each storage shows with what devices say they
// pushed there and with the proved heads, and warns about a storage that keeps
// showing less than it should.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/ledger_pull.h"
#include "core/error.h"
#include "core/json.h"

namespace brimlo::engine {

// One ledger head: its device, seq and record hash.
struct HeadRef {
  Id16 device{};
  uint64_t seq = 0;
  crypto::Hash32 hash{};
};

// What a device's accepted peer record says: the heads it holds and how far
// it pushed its own ledger to each storage (by storage identity).
struct PeerBody {
  Id16 device{};
  std::vector<HeadRef> heads;
  std::vector<std::pair<Id16, uint64_t>> pushed;
};

// The peers of this device, as far as the ledger needs them. The peer layer
// checks the proofs and the batches' chain before handing them on.
class LedgerPeers {
 public:
  virtual ~LedgerPeers() = default;
  // The accepted peer records of the vault's devices; empty when unreadable.
  virtual std::vector<PeerBody> directory() = 0;
  // False when this device runs no peer set: nobody is asked.
  virtual bool online() const = 0;
  // Asks every peer once, with the heads this device holds; for each peer that
  // answered, in the peer set's order, the heads its proofs proved.
  virtual std::vector<std::pair<Id16, std::vector<HeadRef>>> ask_heads(const std::vector<HeadRef>& mine) = 0;
  // One batch record of a device's ledger from a peer; none when not served.
  virtual std::optional<std::vector<uint8_t>> batch(const Id16& peer, const Id16& device, uint64_t seq) = 0;
};

struct Proved {
  uint64_t seq = 0;
  std::string hash;    // hex, may be empty
  std::string peer;    // the prover's device id in hex
  std::string source;  // "envelope" or "peer record"
  int64_t utc = 0;
  friend bool operator==(const Proved&, const Proved&) = default;
};

struct Suspect {
  uint32_t pulls = 0;
  uint64_t shown = 0;
  uint64_t proved = 0;
  std::string source;
  int64_t notified_utc = 0;
  friend bool operator==(const Suspect&, const Suspect&) = default;
};

// A device's claim that it pushed its ledger up to `seq` to a storage.
struct PushedClaim {
  Id16 storage{};
  Id16 device{};
  uint64_t seq = 0;
};

// `ledger/proofs.json`: the proved heads by device, and the rollback suspects
// by "<storage identity>:<device>".
struct HeadsWatch {
  std::map<std::string, Proved> proved;
  std::map<std::string, Suspect> suspects;

  // An empty watch when the file is missing or damaged.
  static HeadsWatch load(const std::filesystem::path& home);
  // Written atomically when the ledger directory exists; errors are dropped.
  void save(const std::filesystem::path& home) const;
  // Keeps the head unless one of the same or a higher seq is there.
  bool note(const HeadRef& head, const std::string& prover, const std::string& source, int64_t now);
  std::optional<uint64_t> get(const Id16& device) const;

  json::Value to_json() const;
  static Result<HeadsWatch> from_json(const json::Value& v);
};

using NameLookup = std::function<std::string(const Id16&)>;

// Judges the claims against the storage views: a complete view that shows a
// device's ledger below both what was pushed there and what was proved before
// `since` makes a suspect; from its second pull in a row it warns.
std::vector<RollbackWarning> judge_after_pull(HeadsWatch& watch, uint64_t since, const std::vector<StorageView>& views,
                                              const std::vector<PushedClaim>& claims,
                                              const std::map<std::string, Proved>& proved, const NameLookup& name,
                                              int64_t now);

// The counts of one catch-up.
struct CatchUpCounts {
  uint64_t proved = 0;
  uint64_t fetched = 0;
  uint64_t refused = 0;
  friend bool operator==(const CatchUpCounts&, const CatchUpCounts&) = default;
};

// The heads catch-up; nothing on a member or removed device.
Result<CatchUpCounts> p2p_catch_up(LedgerOps& ops, PullHost& pull, LedgerPeers& peers);
// The rollback judgement; nothing on a member or removed device.
Result<std::vector<RollbackWarning>> p2p_judge_rollback(LedgerOps& ops, PullHost& pull, LedgerPeers& peers,
                                                        uint64_t since, const std::vector<StorageView>& views);

}  // namespace brimlo::engine
