// The engine's reports: block copies and durability policies, the status
// report, file listings, duplicates, ledger entries and the consistency check.
// They run on the caller's engine; only `fsck` takes the home lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace brimlo {
class Engine;
namespace blockmap {
class MapTable;
}
namespace ledger3 {
struct LedgerView;
}
namespace policy {
struct ChunkFacts;
struct PolicyReport;
}  // namespace policy
}  // namespace brimlo

namespace brimlo::engine {

struct PolicyCtx;
struct StatusReport;
struct FileEntry;
struct DupeGroup;
struct LedgerEntry;
struct FsckReport;
struct Fsck3Report;

// The storages' places, cold ones, transferrers and opened pools, once per report.
PolicyCtx policy_ctx(Engine& e);
// One block's copies; notes in `ctx` the copies that cannot be read now.
policy::ChunkFacts chunk_facts(PolicyCtx& ctx, const blockmap::MapTable& table, const ledger3::LedgerView& view,
                               std::string_view object);
// One report per folder with a policy, in folder order, at the time now.
Result<std::vector<policy::PolicyReport>> policy_check(Engine& e);
Result<std::vector<policy::PolicyReport>> policy_check_at(Engine& e, int64_t now);

// One snapshot of the vault, its devices and every folder as this device sees it.
Result<StatusReport> status(Engine& e);
// The live files of an attached folder (by name or id), in vault-path order.
Result<std::vector<FileEntry>> list_files(Engine& e, std::string_view folder);
// The attached folder (its id) and the vault path of a local path.
Result<std::pair<std::string, std::string>> locate_path(const Engine& e, std::string_view path);
// Live, non-empty files of a folder that share their content.
Result<std::vector<DupeGroup>> dupes(Engine& e, std::string_view folder);
// One row per format-3 ledger batch held here that this device can open.
Result<std::vector<LedgerEntry>> ledger_entries(Engine& e);

// The vault's consistency check under the home lock: damaged copies are
// queued for repair and the pool disks looked at. With `verify` every pack
// copy is read and hashed, else only looked for.
Result<FsckReport> fsck(Engine& e, bool verify);
// The pack copies on this device's storages against the ledger.
Result<Fsck3Report> fsck3(Engine& e, bool verify);

}  // namespace brimlo::engine
