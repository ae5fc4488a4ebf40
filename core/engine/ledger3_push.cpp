// Copying this device's own batches to the metadata storages, write-once: a
// different batch of this device under one of its names is a fork.
#include "core/engine/ledger3_ops.h"
#include "core/ledger3/checkpoint.h"
#include "core/log.h"
#include "core/storage.h"

namespace brimlo::engine {

namespace {

constexpr uint64_t kMaxBatchObject = 0x2100000;

// Whether the bytes are a batch this device signed.
bool signed_by(std::span<const uint8_t> bytes, const crypto::VerifyingKey& key) {
  auto rec = record::SignedRecord::decode(bytes);
  if (!rec.ok()) return false;
  const record::SignedRecord& r = rec.value();
  if (crypto::blake3(r.body) != r.hash) return false;
  return r.verify_signature(key).ok();
}

}  // namespace

Status LedgerOps::push_own_batches3() {
  const crypto::VerifyingKey own_key = host_.signing_key().verifying_key();
  auto storages = BRIMLO_TRY(host_.metadata_storages());
  for (const std::shared_ptr<Storage>& storage : storages) {
    auto pushed = push_contiguous(*storage, own_key);
    if (pushed.ok()) continue;
    Error e = std::move(pushed).error();
    if (e.full().find("ledger fork:") != std::string::npos) fenced_ = true;
    if (!host_.storage_failed(storage->name(), e)) return e;
  }
  return {};
}

Result<uint64_t> LedgerOps::push_contiguous(Storage& storage, const crypto::VerifyingKey& own_key) {
  const std::string name = storage.name();
  const Id16 me = me3();
  ledger3::LedgerStore& store = core_->store;
  const ledger::Head head = store.head(me);
  const uint64_t top = head.seq;
  const uint64_t dropped = head.dropped;
  const auto& pushed = store.pushed();
  const uint64_t mark = pushed.storages.contains(name) ? pushed.storages.at(name) : 0;
  const uint64_t w = std::min(mark, top);

  uint64_t start = dropped;
  if (dropped < w && BRIMLO_TRY(storage.exists(ledger3::checkpoint::batch_key(me, w)))) {
    auto prefix = pushed.prefix.find(name);
    const uint64_t floor = std::max(dropped, prefix == pushed.prefix.end() ? dropped : prefix->second);
    start = w;
    for (uint64_t s = floor + 1; s <= w && floor < w; ++s) {
      if (BRIMLO_TRY(storage.exists(ledger3::checkpoint::batch_key(me, s)))) continue;
      log::debug("brimlo::engine::ledger3_ops",
                 {log::kv("storage", name), log::kv("missing", s), log::kv("watermark", w)},
                 "ledger push fills a gap below the watermark");
      start = s - 1;
      break;
    }
  }

  uint64_t contiguous = std::max(start, dropped);
  for (uint64_t y = contiguous + 1; y <= top; ++y) {
    auto rec = BRIMLO_TRY(ledger3::LedgerStore::read_record(store.batch_path(me, y)));
    if (!rec) continue;
    const std::vector<uint8_t> bytes = rec->encode();
    const std::string key = ledger3::checkpoint::batch_key(me, y);
    bool present = BRIMLO_TRY(storage.put_if_absent(key, bytes));
    if (!present) {
      auto there = BRIMLO_TRY(storage.get_bounded(key, kMaxBatchObject));
      present = there && *there == bytes;
    }
    if (present) {
      if (y == contiguous + 1) contiguous = y;
      continue;
    }
    auto there = BRIMLO_TRY(storage.get_bounded(key, kMaxBatchObject));
    if (there && signed_by(*there, own_key))
      return Error::fmt(
          "ledger fork: storage {} already holds a different batch {} of this device (restored from an old copy?)",
          name, y);
    log::warn("brimlo::engine::ledger3_ops", {log::kv("storage", name), log::kv("seq", y)},
              "ledger: junk under this device's batch name");
    break;
  }
  BRIMLO_TRY(store.set_pushed_prefix(name, contiguous));
  return contiguous;
}

}  // namespace brimlo::engine
