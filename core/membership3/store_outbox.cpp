#include <algorithm>

#include "core/log.h"
#include "core/membership3/store_writer.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kLog = "brimlo::membership3::store";

bool parses_as_record(std::string_view name) {
  for (uint8_t k = 1; k <= record::kKindCount; ++k) {
    if (record::RecordName::parse_as(*record::kind_from_u8(k), name)) return true;
  }
  return false;
}

enum class Upload : uint8_t { Done, Conflict };

// Puts one part on a target; a part already there is fine when it holds the same bytes.
Result<Upload> upload(Storage& target, const NamedPart& part) {
  if (BRIMLO_TRY(target.put_if_absent(part.first, part.second))) return Upload::Done;
  auto there = BRIMLO_TRY(target.get_bounded(part.first, storage::kRecordBound));
  if (!there) {  // removed since: try once more
    return BRIMLO_TRY(target.put_if_absent(part.first, part.second)) ? Upload::Done : Upload::Conflict;
  }
  return *there == part.second ? Upload::Done : Upload::Conflict;
}

}  // namespace

Result<std::map<std::string, std::vector<std::string>>> outbox_records(Storage& outbox) {
  auto names = BRIMLO_TRY(outbox.list("vault/"));
  std::map<std::string, std::vector<std::string>> out;
  for (auto& name : names) {
    if (!parses_as_record(name)) continue;
    auto dash = name.rfind('-');
    std::string key = dash == std::string::npos ? name : name.substr(0, dash);
    out[std::move(key)].push_back(std::move(name));
  }
  return out;
}

Result<OutboxFlush> flush_outbox_to(Storage& outbox, StorageList targets, bool storages_left_out) {
  auto records = BRIMLO_TRY(outbox_records(outbox));
  OutboxFlush counts;
  if (targets.empty()) {
    counts.waiting = records.size();
    return counts;
  }
  std::vector<bool> silent(targets.size(), false);
  for (const auto& [key, names] : records) {
    std::vector<NamedPart> parts;
    for (const auto& name : names) {
      auto bytes = BRIMLO_TRY(outbox.get(name));
      if (bytes) parts.emplace_back(name, std::move(*bytes));
    }
    bool may_leave = !storages_left_out;
    bool conflict = false;
    for (size_t t = 0; t < targets.size(); ++t) {
      if (silent[t]) {
        may_leave = false;
        continue;
      }
      for (const auto& part : parts) {
        auto done = upload(*targets[t], part);
        if (!done.ok()) {
          log::warn(kLog, "{} did not answer; records wait on this device: {:#}", targets[t]->name(), done.error());
          silent[t] = true;
          may_leave = false;
          break;
        }
        if (*done == Upload::Conflict) {
          log::warn(kLog, "{} cannot be uploaded to {}: it holds another record under that name", key,
                    targets[t]->name());
          conflict = true;
          break;
        }
      }
    }
    if (!may_leave) {
      ++counts.waiting;
      continue;
    }
    for (const auto& name : names) BRIMLO_TRY(outbox.remove(name));
    ++(conflict ? counts.conflicting : counts.uploaded);
  }
  return counts;
}

}  // namespace brimlo::membership3
