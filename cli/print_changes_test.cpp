#include "cli/print_changes.h"

#include <gtest/gtest.h>

namespace brimlo::cli {
namespace {

engine::ChangeView change(std::string path, changes::Action action, int64_t t) {
  engine::ChangeView c;
  c.event.path = std::move(path);
  c.event.action = action;
  c.event.time_utc = t;
  c.event.verified = true;
  c.device_name = "laptop";
  return c;
}

TEST(ChangesText, HeaderAndLines) {
  engine::ChangesReport r;
  r.folder = "Docs";
  EXPECT_EQ(changes_text(r), "Docs: 0 changes");
  r.path = "sub";
  r.truncated = true;
  r.changes.push_back(change("sub/a.txt", changes::Action::Created, 0));
  EXPECT_EQ(changes_text(r),
            "Docs under sub: 1 change (more with --limit 0)\n1970-01-01 00:00  sub/a.txt  created  by laptop");
  r.path = "sub/a.txt";
  r.file = true;
  r.truncated = false;
  EXPECT_TRUE(changes_text(r).starts_with("Docs sub/a.txt: 1 change\n"));
}

TEST(ChangesText, EntryLabelsAndNotes) {
  using changes::Action;
  struct Case {
    engine::ChangeView c;
    std::string want;
  };
  auto with = [](engine::ChangeView c, auto edit) {
    edit(c);
    return c;
  };
  const Case cases[] = {
      {with(change("a", Action::Modified, 86399),
            [](auto& c) {
              c.event.size = 12;
              c.event.hash = "0123456789abcdef";
              c.user = "ann@example.org";
            }),
       "1970-01-01 23:59  a  modified  by laptop (ann@example.org), 12 bytes, 0123456789abcdef"},
      {with(change("a", Action::Modified, 60), [](auto& c) { c.event.size = 12; }),
       "1970-01-01 00:01  a  modified  by laptop"},
      {with(change("a", Action::Deleted, 1709769600),
            [](auto& c) {
              c.event.hash = "0123456789abcdef";
              c.event.verified = false;
              c.event.backfilled = true;
            }),
       "2024-03-07 00:00  a  deleted  by laptop, not verified against the ledger, time from the file (history "
       "started later)"},
      {with(change("b", Action::Renamed, 0),
            [](auto& c) {
              c.event.from = "a";
              c.event.to = "b";
              c.event.hash = "ff";
            }),
       "1970-01-01 00:00  b  renamed from a  by laptop"},
      {with(change("a", Action::Renamed, 0), [](auto& c) { c.event.to = "b"; }),
       "1970-01-01 00:00  a  renamed to b  by laptop"},
      {change("a", Action::Renamed, 0), "1970-01-01 00:00  a  renamed  by laptop"},
      {change("a", Action::Restored, -1), "1969-12-31 23:59  a  restored  by laptop"},
  };
  for (const Case& c : cases) {
    engine::ChangesReport r;
    r.folder = "F";
    r.changes = {c.c};
    EXPECT_EQ(changes_text(r), "F: 1 change\n" + c.want);
  }
}

}  // namespace
}  // namespace brimlo::cli
