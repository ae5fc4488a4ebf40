#include "core/engine/folder3/engine_trust.h"

namespace brimlo::engine::folder3 {

std::optional<record::Announcement> EngineTrust::announcement(const Id16& device, record::Kind kind,
                                                              const Id16& scope, uint64_t seq) const {
  const auto stream = view_.streams.find({static_cast<uint8_t>(kind), scope, device});
  if (stream == view_.streams.end()) return std::nullopt;
  const auto it = stream->second.announced.find(seq);
  if (it == stream->second.announced.end()) return std::nullopt;
  const auto& a = it->second;
  return record::Announcement{kind, scope, seq, a.base, a.parts, a.body_hash, a.size, a.at};
}

bool belongs(const Members3& members, const Id16& device, const Id16& folder) {
  return members.devices.devices.contains(device) || members.members.members().contains({folder, device});
}

}  // namespace brimlo::engine::folder3
