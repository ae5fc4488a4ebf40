// The durability policy check: every folder's policy against the copies the
// ledger, the block-map tables and the pools know of now.
#include "core/blockmap/shared_table.h"
#include "core/engine/chunk_facts.h"
#include "core/engine/engine.h"
#include "core/engine/folder_objects.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/reports.h"
#include "core/ledger3/view.h"
#include "core/pool.h"
#include "core/record/kinds.h"
#include "core/storage.h"

namespace brimlo::engine {

PolicyCtx policy_ctx(Engine& e) {
  return policy_ctx_from(
      e.config().storages, [&](const StorageSpec& spec) { return e.open_spec(spec).ok(); },
      [&](const StorageSpec& spec) -> std::shared_ptr<PoolStorage> {
        auto pool = e.open_pool(spec);
        if (!pool.ok()) return nullptr;
        return std::shared_ptr<PoolStorage>(std::move(*pool));
      });
}

policy::ChunkFacts chunk_facts(PolicyCtx& ctx, const blockmap::MapTable& table, const ledger3::LedgerView& view,
                               std::string_view object) {
  auto block = storages3::copies::object_bin(Id::from_text_unchecked(std::string(object)));
  if (!block.ok()) return {};
  const auto copies = storages3::copies::block_copy_details(view, blockmap::TableView(table), *block);
  return facts_from_copies(ctx, copies, pool_copies_of(ctx));
}

Result<std::vector<policy::PolicyReport>> policy_check(Engine& e) {
  return policy_check_at(e, static_cast<int64_t>(now_secs()));
}

Result<std::vector<policy::PolicyReport>> policy_check_at(Engine& e, int64_t now) {
  using Reports = std::vector<policy::PolicyReport>;
  return logged<Reports>(
      "policy check at",
      [&]() -> Result<Reports> {
        const ledger3::LedgerView view = BRIMLO_TRY(e.ledger3().view3());
        PolicyCtx ctx = policy_ctx(e);
        const bool no_home =
            std::ranges::none_of(ctx.places, [](const auto& entry) { return entry.second.place == "home"; });
        Reports reports;
        for (const auto& [record, path] : e.folders()) {
          const std::optional<policy::Policy> p = record.effective_policy();
          if (!p) continue;
          const bool home_exempt = !record.policy && no_home;
          const auto state = BRIMLO_TRY(e.load_state<FolderState>(record.folder_id));
          std::shared_ptr<blockmap::SharedTable> table;
          if (holds_folder_key(record))
            if (auto fid = record::parse_id16(record.folder_id.str())) table = BRIMLO_TRY(e.table3(*fid));
          std::vector<policy::ChunkFacts> facts;
          {
            std::optional<blockmap::SharedTable::Reading> reading;
            if (table) reading.emplace(table->read());
            for (const auto& [object, size] : live_objects(state))
              facts.push_back(reading ? chunk_facts(ctx, reading->table, view, object.str()) : policy::ChunkFacts{});
          }
          reports.push_back(policy::evaluate_inner(record.name, *p, home_exempt, facts, ctx.not_readable_now,
                                                   ctx.unopened, now));
        }
        const std::vector<std::string> notes = e.storage_notes(view);
        for (policy::PolicyReport& r : reports)
          if (r.state == policy::PolicyState::AtRisk || r.state == policy::PolicyState::Violated)
            r.reasons.insert(r.reasons.end(), notes.begin(), notes.end());
        return reports;
      },
      [](const Reports& reports) {
        json::Value v = json::Value::array();
        for (const auto& r : reports) v.push_back(r.to_json());
        return v;
      });
}

}  // namespace brimlo::engine
