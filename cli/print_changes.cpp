#include "cli/print_changes.h"

#include <fmt/format.h>

#include "core/util.h"

namespace brimlo::cli {

namespace {

std::string label(const changes::ChangeEvent& e) {
  if (e.action == changes::Action::Renamed) {
    if (e.from) return "renamed from " + *e.from;
    if (e.to) return "renamed to " + *e.to;
  }
  return std::string(changes::action_name(e.action));
}

}  // namespace

std::string changes_text(const engine::ChangesReport& r) {
  const size_t n = r.changes.size();
  std::string out = fmt::format("{}{}: {} {}{}", r.folder,
                                r.path ? fmt::format(" {}{}", r.file ? "" : "under ", *r.path) : std::string(), n,
                                n == 1 ? "change" : "changes", r.truncated ? " (more with --limit 0)" : "");
  for (const engine::ChangeView& c : r.changes) {
    const changes::ChangeEvent& e = c.event;
    // Floor division: a time before 1970 counts its time of day forward from midnight.
    int64_t days = e.time_utc / 86400;
    int64_t secs = e.time_utc % 86400;
    if (secs < 0) {
      secs += 86400;
      days -= 1;
    }
    const util::CivilDate d = util::civil_from_days(days);
    const bool sized = e.action != changes::Action::Deleted && !e.to && !e.hash.empty();
    out += fmt::format("\n{:04}-{:02}-{:02} {:02}:{:02}  {}  {}  by {}{}{}{}{}", d.year, d.month, d.day, secs / 3600,
                       secs % 3600 / 60, e.path, label(e), c.device_name,
                       c.user ? fmt::format(" ({})", *c.user) : std::string(),
                       sized ? fmt::format(", {} bytes, {}", e.size, e.hash) : std::string(),
                       e.verified ? "" : ", not verified against the ledger",
                       e.backfilled ? ", time from the file (history started later)" : "");
  }
  return out;
}

}  // namespace brimlo::cli
