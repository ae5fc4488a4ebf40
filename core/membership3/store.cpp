#include "core/membership3/store.h"

#include <algorithm>

#include "core/record/envelope.h"

namespace brimlo::membership3 {

Result<std::vector<StreamRef>> streams(Storage& storage, Kind kind, std::string_view prefix) {
  auto names = BRIMLO_TRY(storage.list(prefix));
  std::map<std::string, StreamRef> found;  // by prefix text, bytewise
  for (const auto& name : names) {
    auto parsed = record::RecordName::parse_as(kind, name);
    if (!parsed) continue;
    StreamRef s{kind, parsed->scope, parsed->device.value_or(Id16{}), parsed->epoch, parsed->recipient};
    auto text = s.prefix();
    if (!text) continue;
    found.try_emplace(std::move(*text), s);
  }
  std::vector<StreamRef> out;
  out.reserve(found.size());
  for (auto& [text, s] : found) out.push_back(s);
  return out;
}

std::optional<std::vector<record::SignedRecord>> whole_record(std::vector<record::SignedRecord> parts) {
  if (parts.empty()) return std::nullopt;
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.part < b.part; });
  const auto& first = parts.front();
  if (parts.size() != first.parts) return std::nullopt;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].part != i || parts[i].device != first.device || parts[i].parts != first.parts) return std::nullopt;
  }
  return parts;
}

namespace {

bool hybrid_signed(const record::SignedRecord& p, const crypto::VerifyingKey& key) {
  if (p.body.empty() || crypto::blake3(p.body) != p.hash) return false;
  return p.verify_signature(key).ok();
}

}  // namespace

Result<std::map<uint64_t, std::vector<Numbered>>> numbered(StorageList storages, const Id16& vault, Kind kind,
                                                           std::string_view prefix, const KeyOf& key_of) {
  std::map<uint64_t, std::vector<Numbered>> out;
  for (Storage* storage : storages) {
    auto names = BRIMLO_TRY(storage->list(prefix));
    std::map<uint64_t, std::vector<std::string>> by_seq;
    for (auto& name : names) {
      if (auto parsed = record::RecordName::parse_as(kind, name)) by_seq[parsed->seq].push_back(std::move(name));
    }
    for (const auto& [seq, group] : by_seq) {
      std::vector<record::SignedRecord> decoded;
      std::map<uint16_t, NamedPart> fetched;
      for (const auto& name : group) {
        auto bytes = storage->get_bounded(name, record::kMaxPartBytes);
        if (!bytes.ok() || !bytes.value()) continue;
        auto part = record::SignedRecord::decode(**bytes);
        if (!part.ok()) continue;
        if (part->kind != static_cast<uint8_t>(kind) || part->seq != seq || part->vault != vault) continue;
        fetched.try_emplace(part->part, name, std::move(**bytes));
        decoded.push_back(std::move(part).value());
      }
      auto parts = whole_record(std::move(decoded));
      if (!parts) continue;
      auto key = key_of(parts->front().device);
      if (!key) continue;
      if (!std::all_of(parts->begin(), parts->end(), [&](const auto& p) { return hybrid_signed(p, *key); }))
        continue;
      Numbered entry;
      entry.device = parts->front().device;
      entry.digest = record::record_hash(*parts);
      auto& list = out[seq];
      const bool known = std::any_of(list.begin(), list.end(), [&](const Numbered& n) {
        return n.device == entry.device && n.digest == entry.digest;
      });
      if (known) continue;
      for (auto& [part, named] : fetched) entry.parts.push_back(std::move(named));
      list.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace brimlo::membership3
