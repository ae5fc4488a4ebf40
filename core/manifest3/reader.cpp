#include "core/manifest3/reader.h"

#include <algorithm>
#include <cstring>

namespace brimlo::manifest3 {

size_t Hash32Hasher::operator()(const Hash32& h) const noexcept {
  // Object names are hashes already: their first bytes spread well.
  size_t out;
  std::memcpy(&out, h.data(), sizeof out);
  return out;
}

std::vector<Id16> HeldIndex::holders(const Hash32& object) const {
  auto it = objects.find(object);
  return it == objects.end() ? std::vector<Id16>{} : it->second.devices;
}

std::vector<Want> wanted_streams(const record::LedgerStreams& ledger, record::Kind kind, const Id16& folder,
                                 const Id16& own, const std::set<Id16>& forked,
                                 const std::function<uint64_t(const Id16&)>& have) {
  std::vector<Want> out;
  for (const auto& s : ledger.streams(kind)) {
    if (s.scope != folder || s.device == own) continue;
    if (forked.contains(s.device) || ledger.forked_device(s.device) || s.conflicts) continue;
    const uint64_t applied = have(s.device);
    if (applied >= s.newest) continue;
    // A newer base than what was applied: start there.
    const uint64_t after = s.base <= applied ? applied : s.base - 1;
    out.push_back(Want{s.device, after, s.newest, s.base > applied});
  }
  return out;
}

record::Refused not_applied(const ApplySkip& skip, uint64_t seq, const Id16& device, record::Kind kind) {
  return record::Refused{"", record::Junk(record::Junk::Reason::BadBody, skip.message), seq, device,
                         static_cast<uint8_t>(kind)};
}

std::vector<Want> FolderManifests::wanted(const record::LedgerStreams& ledger, const Id16& own) const {
  return wanted_streams(ledger, record::Kind::Manifest, folder, own, forked, [&](const Id16& device) {
    auto view = views.find(device);
    return view == views.end() ? uint64_t{0} : view->second.seq;
  });
}

Result<PullReport> FolderManifests::pull(const record::RecordStore& store, const record::LedgerStreams& ledger,
                                         const Id16& own, record::RecordsRefused& tally) {
  PullReport report;
  for (const Want& want : wanted(ledger, own)) {
    const record::StreamRef stream{record::Kind::Manifest, folder, want.device, std::nullopt, std::nullopt};
    auto read = BRIMLO_TRY(store.read_after<ManifestBody>(stream, want.after, tally));
    bool broken = take_refusals(read, report);
    auto [slot, inserted] = views.try_emplace(want.device);
    WriterView& view = slot->second;
    if (inserted) view.device = want.device;
    for (const auto& rec : read.accepted) {
      auto applied = view.apply(rec.body, rec.header.hash);
      if (applied.ok()) {
        ++report.applied;
        if (!applied.value().empty()) report.changed[want.device].merge(applied.value());
        continue;
      }
      const ApplySkip& skip = applied.refusal();
      if (skip.type == ApplySkip::Type::Broken) {
        broken = true;
      } else if (skip.type == ApplySkip::Type::Invalid) {
        auto r = not_applied(skip, rec.body.seq, want.device, record::Kind::Manifest);
        tally.note(r);
        report.refused.push_back(std::move(r));
      }
    }
    if (view.seq == 0) views.erase(want.device);
    if (broken && forked.insert(want.device).second) report.forked.push_back(want.device);
  }
  return report;
}

void FolderManifests::insert_view(WriterView view) { views.insert_or_assign(view.device, std::move(view)); }

std::set<Hash32> FolderManifests::reference_set() const {
  std::set<Hash32> out;
  for (const auto& [device, view] : views)
    for (const auto& [path, e] : view.files)
      if (!e.deleted)
        for (const auto& c : e.chunks) out.insert(c.object);
  return out;
}

HeldIndex FolderManifests::held_index() const {
  HeldIndex out;
  for (const auto& [device, view] : views) {
    out.devices.insert(device);
    for (const auto& [path, e] : view.files) {
      if (!e.held || e.deleted) continue;
      for (const auto& c : e.chunks) {
        auto [it, fresh] = out.objects.try_emplace(c.object);
        if (fresh) it->second.size = c.size;
        auto& list = it->second.devices;
        if (list.empty() || list.back() != device) list.push_back(device);
      }
    }
  }
  for (auto& [object, held] : out.objects) std::sort(held.devices.begin(), held.devices.end());
  return out;
}

}  // namespace brimlo::manifest3
