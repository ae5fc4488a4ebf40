#include "core/engine/records3_io.h"

#include <algorithm>

#include "core/membership3/store.h"
#include "core/record/store.h"

namespace brimlo::engine {

namespace records3_io {
namespace {

bool listed(std::span<const OpenStorage> storages, const std::string& name) {
  return std::any_of(storages.begin(), storages.end(), [&](const OpenStorage& s) { return s.first.name() == name; });
}

bool is_carrier(const StorageSpec& spec) {
  const auto* local = std::get_if<StorageSpec::LocalDir>(&spec.v);
  return local && local->carrier;
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Writes the parts in order. An error that the health tracker takes as the
// storage being down is handed back as `down`; any other is returned.
struct Outcome {
  bool all_written = true;  // false: a part was already present
  std::optional<Error> down;
};
Result<Outcome> write_parts(const Health& health, const OpenStorage& target, std::span<const record::NamedPart> parts,
                            bool stop_when_present) {
  for (const auto& [name, bytes] : parts) {
    auto r = target.second->put_if_absent(name, bytes);
    if (!r.ok()) {
      if (!health.failed(target.first.name(), r.error())) return std::move(r).error();
      return Outcome{false, std::move(r).error()};
    }
    if (!*r && stop_when_present) return Outcome{false, std::nullopt};
  }
  return Outcome{};
}

}  // namespace

std::string stream_key(const record::StreamRef& stream) {
  return fmt::format("{}:{}:{}:{}:{}", static_cast<unsigned>(stream.kind), record::hex16(stream.scope),
                     record::hex16(stream.device), stream.epoch ? std::to_string(*stream.epoch) : std::string(),
                     stream.recipient ? record::hex16(*stream.recipient) : std::string());
}

Result<uint64_t> highest_seq3(const Health& health, std::span<const OpenStorage> storages, const record::Id16& vault,
                              const record::StreamRef& stream) {
  // Listing needs no keys: the store only reads names.
  const membership3::NoKeys keys;
  const membership3::NoTrust trust;
  const record::Acceptor acceptor(keys, trust, vault);
  uint64_t highest = 0;
  {
    auto l = health.lock();
    const auto& written = l.file().written;
    if (auto it = written.find(stream_key(stream)); it != written.end()) highest = it->second;
  }
  bool answered = false;
  std::optional<Error> first_down;
  for (const auto& [spec, storage] : storages) {
    auto h = record::RecordStore(*storage, acceptor).highest_seq(stream);
    if (h.ok()) {
      answered = true;
      highest = std::max(highest, *h);
      continue;
    }
    if (!health.failed(spec.name(), h.error())) return std::move(h).error();
    if (!first_down) first_down = std::move(h).error();
  }
  if (answered || !first_down) return highest;
  return std::move(*first_down);
}

std::vector<std::string> down_storages_left_out(const Health& health, const ConfiguredStorages& configured,
                                                std::span<const OpenStorage> storages, bool include_cold) {
  std::vector<std::string> out;
  for (const auto& spec : configured.specs) {
    if (std::holds_alternative<StorageSpec::Pool>(spec.v)) continue;
    if (configured.drained.contains(spec.name())) continue;
    if (include_cold ? is_carrier(spec) : spec.is_cold()) continue;
    if (!health.dead(spec.name())) continue;
    if (listed(storages, spec.name())) continue;
    out.push_back(spec.name());
  }
  return out;
}

Result<bool> put_record_parts3(const Health& health, const ConfiguredStorages& configured,
                               std::span<const OpenStorage> storages, bool include_cold,
                               const record::StreamRef& stream, uint64_t seq,
                               std::span<const record::NamedPart> parts) {
  if (storages.empty()) return Error("no storage to write the record to");
  std::vector<std::string> missed;
  std::optional<Error> last_down;
  size_t first = storages.size();
  for (size_t i = 0; i < storages.size(); ++i) {
    auto outcome = BRIMLO_TRY(write_parts(health, storages[i], parts, /*stop_when_present=*/true));
    if (outcome.all_written) {
      first = i;
      break;
    }
    if (!outcome.down) return false;  // the sequence number is taken
    add_once(missed, storages[i].first.name());
    last_down = std::move(outcome.down);
  }
  if (first == storages.size()) return std::move(*last_down);

  for (size_t i = first + 1; i < storages.size(); ++i) {
    auto outcome = BRIMLO_TRY(write_parts(health, storages[i], parts, /*stop_when_present=*/false));
    if (outcome.down) add_once(missed, storages[i].first.name());
  }
  for (const auto& name : down_storages_left_out(health, configured, storages, include_cold)) add_once(missed, name);
  if (missed.empty()) return true;

  std::vector<std::string> keys;
  for (const auto& [name, _] : parts) keys.push_back(name);
  for (const auto& name : missed) health.queue_heal(name, keys);
  auto l = health.lock();
  auto& slot = l.file().written[stream_key(stream)];
  slot = std::max(slot, seq);
  l.save();
  return true;
}

std::vector<record::Id16> stream_writers(std::span<const record::Id16> ledger_writers, const record::Id16& self) {
  std::vector<record::Id16> out(ledger_writers.begin(), ledger_writers.end());
  out.push_back(self);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<uint64_t> publish(const Publication& p, const record::StreamRef& stream) {
  uint64_t seq = std::max(p.own_next, BRIMLO_TRY(highest_seq3(p.health, p.storages, p.vault, stream)) + 1);
  for (int attempt = 0; attempt < kPublishAttempts; ++attempt, ++seq) {
    auto parts = BRIMLO_TRY(p.seal(seq));
    if (BRIMLO_TRY(put_record_parts3(p.health, p.configured, p.storages, p.include_cold, stream, seq, parts)))
      return seq;
  }
  return Error(std::string(p.exhausted));
}

}  // namespace records3_io
}  // namespace brimlo::engine
