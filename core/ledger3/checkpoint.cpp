#include "core/ledger3/checkpoint.h"

namespace brimlo::ledger3::checkpoint {

namespace {

std::string key_of(record::Kind kind, const record::Id16& device, uint64_t seq, uint16_t part) {
  // Ledger streams need neither an epoch nor a recipient, so a name always exists.
  return *record::StreamRef{kind, record::kZeroId, device, std::nullopt, std::nullopt}.part_name(seq, part);
}

}  // namespace

std::string batch_key(const record::Id16& device, uint64_t seq) { return key_of(record::Kind::Batch, device, seq, 0); }

std::string checkpoint_key(const record::Id16& device, uint64_t seq, uint16_t part) {
  return key_of(record::Kind::Checkpoint, device, seq, part);
}

}  // namespace brimlo::ledger3::checkpoint
