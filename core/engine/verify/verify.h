// Automatic verification of stored copies: the schedule and state kept on
// the device, the readers of each storage, and the run itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/autoverify_run.h"
#include "core/error.h"
#include "core/parverify.h"
#include "core/parverify_run.h"
#include "core/storage_spec.h"

namespace brimlo {
class Engine;
class Storage;
}  // namespace brimlo

namespace brimlo::engine::repair {
struct Damage;
}

namespace brimlo::engine::verify {

class NameResolver;

// The parallelism entry for a storage: its own, else "*", else none.
std::optional<Parallelism> verify_setting(const std::map<std::string, Parallelism>& table, std::string_view storage);
// The media class of a storage and how many readers read it at once.
parverify::LanePlan storage_lane(const Engine& e, const StorageSpec& spec);
// Maps storage names other devices recorded to this device's opened storages.
NameResolver storage_resolver(const Engine& e, const std::map<std::string, Storage*>& opened);

Result<VerifyRunReport> auto_verify(Engine& e);
// One run at `now`; the outcome is kept in `state/auto-verify.json`.
Result<VerifyRunReport> auto_verify_at(Engine& e, int64_t now);
VerifyStatus verify_status(const Engine& e);
Status set_verify_schedule(Engine& e, const VerifySchedule& schedule);
VerifyState load_verify_state(const std::filesystem::path& home);

}  // namespace brimlo::engine::verify

namespace brimlo::engine::repair {

// Merges damaged copies into the repair queue of `state/repair.json`; the queue's length.
Result<uint64_t> queue_damage(const std::filesystem::path& home, const std::vector<Damage>& damage);

}  // namespace brimlo::engine::repair
