// The texts of `fsck` and `status`: the consistency check's summary, the
// engine's status report, and the status read from the running service's
// answers (its service line and its vault block).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/fsck.h"
#include "core/engine/status.h"
#include "core/json.h"

namespace brimlo::cli::status_print {

// The pack check's summary line and its sections of findings.
std::string fsck3_text(const engine::Fsck3Report& r);
std::string fsck_text(const engine::FsckReport& r);

// The engine's status report, then `extra` lines; no trailing white space.
std::string status_text(const engine::StatusReport& r, const std::vector<std::string>& extra);

// "just now", "5 min ago", "3 h ago", "2 days ago": `t` seen at `now` (UTC seconds).
std::string ago(int64_t t, int64_t now);
// The service block: whether a service runs, its pid, and its /api/service and
// /api/state answers (each none when the call failed); `now` in UTC seconds.
std::string service_line(bool running, uint32_t pid, const std::optional<json::Value>& service,
                         const std::optional<json::Value>& state, int64_t now);
// The vault block from the service's /api/status answer; no trailing white space.
std::string status_from_value(const json::Value& status);

// The value with the members of every object in ascending key order.
json::Value sorted_keys(const json::Value& v);

}  // namespace brimlo::cli::status_print
