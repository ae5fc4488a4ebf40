// The writer's side of per-device record streams kept on several storages:
// the highest sequence number a stream has reached, a sealed record's parts
// written to every storage without overwriting, and what a storage that was
// down missed (its heal queue and the stream's `written` number in the health
// file). The engine passes in its storages; tests drive these directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/health.h"
#include "core/engine/members3.h"
#include "core/error.h"
#include "core/record/accept.h"
#include "core/record/kinds.h"
#include "core/record/signer.h"
#include "core/record/writer.h"
#include "core/signing.h"
#include "core/storage_spec.h"

namespace brimlo::engine {

// An opened storage with the spec it was opened from, as the engine opens them.
using OpenStorage = std::pair<StorageSpec, std::unique_ptr<Storage>>;

// The configuration's storages, in order, and the names of those whose drain has finished.
struct ConfiguredStorages {
  std::span<const StorageSpec> specs;
  const std::set<std::string>& drained;
};

namespace records3_io {

// The stream's name in the health file: kind, scope, device, the optional
// number and the optional second id, joined by ":" (absent ones empty).
std::string stream_key(const record::StreamRef& stream);

// The highest sequence number of the stream: the largest of what each storage
// holds and what this device wrote while a storage was down. A storage that is
// down is left out; when every storage is down, the first of their errors.
Result<uint64_t> highest_seq3(const Health& health, std::span<const OpenStorage> storages, const record::Id16& vault,
                              const record::StreamRef& stream);

// Configured storages that should have received a record but are not among
// `storages` because they are skipped for this run. With `include_cold` cold
// storages count and carriers do not; pools and drained storages never do.
std::vector<std::string> down_storages_left_out(const Health& health, const ConfiguredStorages& configured,
                                                std::span<const OpenStorage> storages, bool include_cold);

// Writes the record's parts to every storage with `put_if_absent`. False when
// the first storage that answers already holds one of them: the sequence
// number is taken. Storages that were down, or left out as down, get every
// part queued for healing, and the stream's `written` number is raised.
Result<bool> put_record_parts3(const Health& health, const ConfiguredStorages& configured,
                               std::span<const OpenStorage> storages, bool include_cold,
                               const record::StreamRef& stream, uint64_t seq,
                               std::span<const record::NamedPart> parts);

// The devices whose streams of a folder are read: the ledger's writers and
// this device, sorted, without repeats.
std::vector<record::Id16> stream_writers(std::span<const record::Id16> ledger_writers, const record::Id16& self);

// A record-writing context of this device: the vault and device ids (hex, 16
// bytes each), the record keys of the vault epochs held and the signing key.
template <typename Work>
auto with_writer3(std::string_view vault_hex, std::string_view device_hex, const record::RecordKeys& keys,
                  std::shared_ptr<const crypto::SigningKey> signing_key, Work&& work)
    -> decltype(work(std::declval<const record::RecordWriter&>())) {
  const auto vault = BRIMLO_TRY(bin(vault_hex));
  const auto device = BRIMLO_TRY(bin(device_hex));
  const record::DeviceSigner signer(std::move(signing_key), device);
  const record::RecordWriter writer(signer, keys, vault);
  return work(writer);
}

// A publication into one stream: the next sequence number, sealed parts for
// it, and another number while the chosen one is taken.
struct Publication {
  const Health& health;
  ConfiguredStorages configured;
  std::span<const OpenStorage> storages;
  bool include_cold = false;
  record::Id16 vault{};
  // Seals the record's parts for a sequence number.
  std::function<Result<std::vector<record::NamedPart>>(uint64_t seq)> seal;
  // A writer that keeps its own sequence state starts no lower than this.
  uint64_t own_next = 0;
  // The error after every attempt found its number taken.
  std::string_view exhausted = "no free sequence number for the next record";
};
inline constexpr int kPublishAttempts = 8;
// The sequence number the record was published under.
Result<uint64_t> publish(const Publication& p, const record::StreamRef& stream);

}  // namespace records3_io
}  // namespace brimlo::engine
