#include "core/manifest3/prune.h"

#include <array>

#include "core/ledger3/view.h"

namespace brimlo::manifest3 {

std::optional<NewestBase> newest_base(const ledger3::LedgerView& view, const record::Id16& folder,
                                      const record::Id16& device) {
  const ledger3::StreamKey key{static_cast<uint8_t>(record::Kind::Manifest), folder, device};
  const auto it = view.streams.find(key);
  if (it == view.streams.end()) return std::nullopt;
  const auto base = it->second.base_record();
  if (!base) return std::nullopt;
  return NewestBase{base->seq, it->second.announced.at(base->seq).at};
}

json::Value PruneState::to_json() const {
  json::Value below = json::Value::object();
  for (const auto& [name, seq] : pruned_below) below[name] = seq;
  json::Value j = json::Value::object();
  j["pruned_below"] = std::move(below);
  return j;
}

Result<PruneState> PruneState::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 1> kOrder{"pruned_below"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PruneState", kOrder, false));
  const json::Value* below = BRIMLO_TRY(f.find("pruned_below"));
  if (!below) return Error("missing field `pruned_below`");
  if (!below->is_object()) return json::invalid_type(*below, "a map");
  PruneState out;
  for (const auto& [name, seq] : json::members(*below)) {
    uint64_t n = 0;
    BRIMLO_TRY(json::read_into(*seq, n));
    out.pruned_below.insert_or_assign(std::string(name), n);
  }
  return out;
}

Result<uint64_t> prune_stream(Storage& storage, bool cold, const record::Id16& folder, const record::Id16& device,
                              uint64_t newest_base, std::map<std::string, uint64_t>& pruned_below) {
  if (cold) return uint64_t{0};
  const std::string name = storage.name();
  auto entry = pruned_below.find(name);
  const uint64_t from = entry == pruned_below.end() ? 1 : entry->second;
  if (from >= newest_base) return uint64_t{0};

  const record::StreamRef stream{record::Kind::Manifest, folder, device, {}, {}};
  const std::string prefix = *stream.prefix();  // a manifest stream always has one
  // Until the newest base has reached this storage, the older records are all it has.
  if (!BRIMLO_TRY(storage.exists(*stream.part_name(newest_base, 0)))) return uint64_t{0};

  // Start after every part of record `from` - 1, so the listing begins with record `from`.
  std::string start = from >= 2 ? fmt::format("{}{:016}-9999.rec", prefix, from - 1) : std::string();
  auto names = BRIMLO_TRY(storage.list_after(prefix, start));
  uint64_t deleted = 0;
  for (const auto& key : names) {
    auto parsed = record::RecordName::parse_as(record::Kind::Manifest, key);
    if (!parsed || parsed->scope != folder || parsed->device != device || parsed->seq >= newest_base) continue;
    BRIMLO_TRY(storage.remove(key));
    ++deleted;
  }
  pruned_below[name] = newest_base;
  return deleted;
}

}  // namespace brimlo::manifest3
