#include "core/trash3/reader.h"

namespace brimlo::trash3 {

void FolderTrash::insert(DeviceTrash device) { devices.insert_or_assign(device.device, std::move(device)); }

std::vector<Want> FolderTrash::wanted(const record::LedgerStreams& ledger, const Id16& own) const {
  return manifest3::wanted_streams(ledger, record::Kind::Trash, folder, own, forked, [&](const Id16& device) {
    auto held = devices.find(device);
    return held == devices.end() ? uint64_t{0} : held->second.seq;
  });
}

Result<PullReport> FolderTrash::pull(const record::RecordStore& store, const record::LedgerStreams& ledger,
                                     const Id16& own, record::RecordsRefused& tally) {
  PullReport report;
  for (const Want& want : wanted(ledger, own)) {
    const record::StreamRef stream{record::Kind::Trash, folder, want.device, std::nullopt, std::nullopt};
    auto read = BRIMLO_TRY(store.read_after<TrashBody>(stream, want.after, tally));
    bool broken = manifest3::take_refusals(read, report);
    auto [slot, inserted] = devices.try_emplace(want.device);
    DeviceTrash& held = slot->second;
    if (inserted) held.device = want.device;
    for (const auto& rec : read.accepted) {
      auto applied = held.apply(rec.body, rec.header.hash);
      if (applied.ok()) {
        ++report.applied;
        continue;
      }
      const ApplySkip& skip = applied.refusal();
      if (skip.type == ApplySkip::Type::Broken) {
        broken = true;
      } else if (skip.type == ApplySkip::Type::Invalid) {
        auto r = manifest3::not_applied(skip, rec.body.seq, want.device, record::Kind::Trash);
        tally.note(r);
        report.refused.push_back(std::move(r));
      }
      break;  // later records of this stream would rest on the one skipped
    }
    if (held.seq == 0) devices.erase(want.device);
    if (broken && forked.insert(want.device).second) report.forked.push_back(want.device);
  }
  return report;
}

}  // namespace brimlo::trash3
