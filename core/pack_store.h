// A storage that keeps chunk objects inside packs. To its users a chunk is an
// object of its own under its chunk key ("chunks/<2 hex>/<name>"); the store
// answers those keys from members of packs under "packs/" on the backend,
// found through the vault's `PackContext`, and passes every other key through.
// Chunks are never deleted by name: space comes back by collecting packs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pack_context.h"
#include "core/storage.h"

namespace brimlo {

class PackStore final : public Storage {
 public:
  // Per call of a put: whether each pack asked about exists on the backend.
  using ExistsAnswers = std::unordered_map<std::string, bool>;

  // `state` is the context's state for the backend's name; `pack_size` the size
  // packs are built to.
  PackStore(std::shared_ptr<Storage> backend, std::shared_ptr<PackContext> context,
            std::shared_ptr<StoreState> state, uint64_t pack_size);

  std::string name() const override { return backend_->name(); }
  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override;
  Result<std::optional<Bytes>> get(std::string_view key) override;
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override;
  Status remove(std::string_view key) override;
  Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len) override;
  // One flag per item, true when this call wrote it in a new pack.
  Result<std::vector<bool>> put_pack(std::span<const PackItem> items) override;
  // Takes a pack a writer built itself; none when declined (nothing written).
  Result<std::optional<std::vector<bool>>> put_built_pack(std::string_view pack_name, std::span<const uint8_t> pack,
                                                          std::span<const PackMember> members) override;
  uint64_t pack_target() const override { return pack_size_; }
  // Where the named object lies, in a pack known here; none when not found or on failure.
  std::optional<packs::PackLoc> pack_location(std::string_view object) const override;
  std::vector<NewPack> take_new_packs() override;
  std::optional<bool> conditional_writes() const override { return backend_->conditional_writes(); }

  // Lists the storage's packs unless they were listed before.
  Status ensure_listed() const;
  // Lists the storage's packs now: the known packs become those found plus
  // the new packs not yet taken.
  Status refresh() const;
  void found_pack(std::string_view pack) const;
  void forget_pack(std::string_view pack) const;
  // The first well-formed candidate in a known pack.
  Result<std::optional<packs::PackLoc>> locate_where(std::string_view object, bool live_only) const;
  // Every well-formed candidate, known pack or not.
  std::vector<packs::PackLoc> unlisted(std::string_view object, bool live_only) const;
  // Whether the pack of some live candidate exists on the backend.
  Result<bool> unlisted_here(std::string_view object, ExistsAnswers& answers) const;
  // The sealed chunk object, or none.
  Result<std::optional<Bytes>> read_member(std::string_view object) const;

 private:
  Result<bool> chunk_exists(std::string_view object) const;
  Result<std::vector<std::string>> list_chunks(std::string_view prefix, std::string_view after) const;
  Result<bool> held(std::string_view object, ExistsAnswers& answers) const;
  Result<bool> pack_exists(const std::string& pack, ExistsAnswers& answers) const;
  Result<std::optional<Bytes>> read_range(const packs::PackLoc& loc) const;
  // Learns the members' places, then counts the pack as known and queues it.
  void record_written(NewPack pack) const;

  std::shared_ptr<Storage> backend_;
  std::shared_ptr<PackContext> context_;
  std::shared_ptr<StoreState> state_;
  uint64_t pack_size_;
};

}  // namespace brimlo
