#include "core/engine/ledger_junk.h"

#include "core/engine/ledger3_ops.h"
#include "core/engine/ledger_status.h"
#include "core/storage.h"

namespace brimlo::engine {

json::Value JunkReport::to_json() const {
  json::Value v = json::Value::object();
  v["dry_run"] = dry_run;
  v["genuine"] = genuine;
  v["junk"] = junk;
  v["deleted"] = deleted;
  return v;
}

std::string JunkReport::describe() const {
  std::string out;
  for (const std::string& j : junk) out += j + "\n";
  if (dry_run)
    out += fmt::format("{} genuine, {} junk (dry run: nothing deleted; pass --yes to delete)\n", genuine, junk.size());
  else
    out += fmt::format("{} genuine, {} junk deleted\n", genuine, deleted);
  return out;
}

Result<JunkReport> ledger_clean_junk(LedgerOps& ops, bool dry_run) {
  BRIMLO_TRY(ops.host().ensure_active());
  const std::string prefix = own_prefix(ops);
  JunkReport report;
  report.dry_run = dry_run;
  Watch& watch = ops.alarm().watch;
  watch.junk.clear();  // every object is judged again

  for (LedgerStorage& s : BRIMLO_TRY(ops.host().described_storages(false))) {
    for (const std::string& key : BRIMLO_TRY(s.storage->list(prefix))) {
      const OwnObject judged = BRIMLO_TRY(judge_own_object(ops, s.name, *s.storage, key));
      if (judged == OwnObject::Genuine) ++report.genuine;
      // Gone between listing and reading: a benign race, not junk.
      if (judged != OwnObject::Junk) continue;
      report.junk.push_back(fmt::format("{}: {}", s.name, key));
      if (dry_run) continue;
      BRIMLO_TRY(s.storage->remove(key));
      ++report.deleted;
    }
  }
  if (!dry_run) watch.junk.clear();
  Watch::save(watch, ops.host().home());
  return report;
}

}  // namespace brimlo::engine
