#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/names.h"
#include "core/names_local.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::names {
namespace {

namespace fs = std::filesystem;
using Kind = LocalPlacement::Kind;

std::string esc(char32_t c) {
  std::string out;
  append_utf8(out, 0xF000 + c);
  return out;
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

NameProbe counting_probe(int& calls, bool refuse) {
  return [&calls, refuse](const fs::path&, const fs::path&) {
    ++calls;
    return refuse;
  };
}

TEST(LocalNameTable, EmptyTableFallsBackToThePathsThemselves) {
  LocalNames t;
  EXPECT_EQ(t.disk("/r", false, "a/b"), fs::path("/r/a/b"));
  EXPECT_EQ(t.owner_of(false, "a/b"), "a/b");
  EXPECT_EQ(t.vault_of(false, "a/b"), "a/b");
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(json::compact(t.to_json()), "{}");

  EXPECT_EQ(t.disk("/r", true, "CON"), fs::path("/r/CO" + esc('N')));
  EXPECT_EQ(t.vault_of(true, "CO" + esc('N')), "CON");
  EXPECT_TRUE(t.empty());
}

TEST(LocalNameTable, DecodedNameOwnedElsewhereStaysLiteral) {
  LocalNames t;
  t.record("a:b", "other");
  std::string local = "a" + esc(':') + "b";
  EXPECT_EQ(t.vault_of(true, local), local);
  EXPECT_FALSE(t.map.contains(local));  // its natural local name: nothing to record
}

TEST(LocalNameTable, RecordForgetAndReverseLookups) {
  LocalNames t;
  EXPECT_EQ(t.vault_of_local(false, "Notes/a (2).txt"), "Notes/a (2).txt");
  t.record("Notes/a.txt", "Notes/a (2).txt");
  EXPECT_EQ(t.vault_of_local(false, "Notes/a (2).txt"), "Notes/a.txt");  // before the reverse map exists
  EXPECT_EQ(t.disk("/r", false, "Notes/a.txt"), fs::path("/r/Notes/a (2).txt"));
  EXPECT_EQ(t.owner_of(false, "Notes/a (2).txt"), "Notes/a.txt");
  t.record("Notes/a.txt", "Notes/a (3).txt");  // replacing keeps the reverse map in step
  EXPECT_EQ(t.owner_of(false, "Notes/a (2).txt"), "Notes/a (2).txt");
  EXPECT_EQ(t.rev().at("Notes/a (3).txt"), "Notes/a.txt");
  t.forget(false, "Notes/a.txt");
  EXPECT_EQ(t.disk("/r", false, "Notes/a.txt"), fs::path("/r/Notes/a.txt"));
  EXPECT_EQ(t.owner_of(false, "Notes/a (3).txt"), "Notes/a (3).txt");
}

TEST(LocalNameTable, ListingsAndForgetKeepOtherSpellings) {
  testing::TempDir d;
  d.write("dir/photo.jpg.brimlo-placeholder");
  d.write("dir/README");
  LocalNames t;
  t.record("dir/x", "dir/Mapped");
  auto& l = t.listing(d.path(), "dir");
  EXPECT_EQ(l.at("photo.jpg"), "photo.jpg");
  EXPECT_EQ(l.at("readme"), "README");
  EXPECT_EQ(l.at("mapped"), "Mapped");
  // Forgetting readme (a different spelling of README) leaves README's member in place.
  t.forget(false, "dir/readme");
  EXPECT_EQ(t.listing(d.path(), "dir").at("readme"), "README");
  t.forget(false, "dir/README");
  EXPECT_FALSE(t.listing(d.path(), "dir").contains("readme"));

  auto& missing = t.listing(d.path(), "nowhere");
  EXPECT_TRUE(missing.empty());
  t.record("y", "nowhere2/Z");
  EXPECT_EQ(t.listing(d.path(), "nowhere2").size(), 1u);
}

TEST(LocalNameTable, JsonForm) {
  LocalNames t;
  t.record("b", "B (2)");
  t.record("a", "A" + esc(':'));
  EXPECT_EQ(json::compact(t.to_json()), "{\"a\":\"A" + esc(':') + "\",\"b\":\"B (2)\"}");
  auto back = LocalNames::from_json(t.to_json());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->map, t.map);
  auto bad = LocalNames::from_json(*json::parse("{\"a\": 5}"));
  EXPECT_EQ(bad.error().full(), "invalid type: integer `5`, expected a string");
  EXPECT_FALSE(LocalNames::from_json(*json::parse("[]")).ok());
  auto repeated = LocalNames::from_json(*json::parse(R"({"a": "x", "a": "y"})"));
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->map.at("a"), "y");
}

struct Placed {
  std::string local;
  Kind kind;
};

Placed place(LocalNames& t, const fs::path& root, std::string_view v, bool windows = false) {
  int calls = 0;
  auto r = t.place_with(root, windows, true, v, counting_probe(calls, false));
  EXPECT_TRUE(r.ok()) << r.error().full();
  std::string rel = fs::relative(r->path, root).string();
  return {rel, r->kind};
}

TEST(Placing, CaseClashesEndTheSameWhateverTheOrder) {
  const std::string a = "Readme.md", b = "README.md";
  for (bool a_first : {true, false}) {
    testing::TempDir d;
    LocalNames t;
    auto first = place(t, d.path(), a_first ? a : b);
    EXPECT_EQ(first.kind, Kind::Same);
    d.write(first.local, a_first ? a : b);
    auto second = place(t, d.path(), a_first ? b : a);
    EXPECT_EQ(second.kind, Kind::Renamed);
    d.write(second.local, a_first ? b : a);
    EXPECT_EQ(files_in(d.path()), (std::set<std::string>{"README.md", "Readme (2).md"}));
    EXPECT_EQ(t.map, (std::map<std::string, std::string>{{"Readme.md", "Readme (2).md"}}));
    EXPECT_EQ(t.disk(d.path(), false, a), d.path() / "Readme (2).md");
    EXPECT_EQ(t.disk(d.path(), false, b), d.path() / "README.md");
    // A second placement of either is stable.
    EXPECT_EQ(place(t, d.path(), a).local, "Readme (2).md");
    EXPECT_EQ(place(t, d.path(), b).local, "README.md");
  }
}

TEST(Placing, MovingAsideNeverReplacesAFileThatAppearedMeanwhile) {
  testing::TempDir d;
  LocalNames t;
  place(t, d.path(), "Readme.md");
  d.write("Readme.md", "mine");
  d.write("Readme (2).md", "appeared after the listing");
  EXPECT_EQ(place(t, d.path(), "README.md").kind, Kind::Renamed);
  EXPECT_EQ(testing::read_file((d.path() / "Readme (2).md").string()), "appeared after the listing");
  EXPECT_EQ(testing::read_file((d.path() / "Readme.md").string()), "mine");
}

TEST(Placing, NfcSpellingWinsOverNfd) {
  const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
  EXPECT_TRUE(spelling_wins(nfc, nfd));
  EXPECT_FALSE(spelling_wins(nfd, nfc));
  EXPECT_TRUE(spelling_wins("README.md", "Readme.md"));
  testing::TempDir d;
  LocalNames t;
  EXPECT_EQ(place(t, d.path(), nfd).kind, Kind::Same);
  d.write(nfd);
  auto r = place(t, d.path(), nfc);
  EXPECT_EQ(r.local, nfc);
  EXPECT_EQ(t.map.at(nfd), "cafe\xCC\x81 (2)");
}

TEST(Placing, TakenNumberedNameMovesOnAndNumbersBeforeTheLastDot) {
  testing::TempDir d;
  d.write("README.md");
  d.write("Readme (2).md");
  LocalNames t;
  t.record("elsewhere", "Readme (2).md");
  auto r = place(t, d.path(), "Readme.md");
  EXPECT_EQ(r.local, "Readme (3).md");
  EXPECT_EQ(r.kind, Kind::Renamed);

  for (auto [name, want] : {std::pair{"archive.tar.gz", "archive.tar (2).gz"}, {".profile", ".profile (2)"},
                            {"Photos", "Photos (2)"}, {"report.pdf", "report (2).pdf"}}) {
    EXPECT_EQ(t.free_name(d.path(), false, "sub", name, std::string("o")), want);
  }
}

TEST(Placing, DirectoriesMergeAndFilesPushDirectoriesAside) {
  testing::TempDir d;
  fs::create_directory(d.path() / "Photos");
  d.write("data");
  LocalNames t;
  auto p = place(t, d.path(), "photos/b.jpg");
  EXPECT_EQ(p.local, "Photos/b.jpg");
  EXPECT_EQ(p.kind, Kind::Same);
  EXPECT_EQ(t.map.at("photos/b.jpg"), "Photos/b.jpg");

  auto x = place(t, d.path(), "Data/x.txt");
  EXPECT_EQ(x.local, "Data (2)/x.txt");
  EXPECT_EQ(x.kind, Kind::Renamed);
  // Not yet on disk: found through the listing and the planned directories.
  auto y = place(t, d.path(), "Data/y.txt");
  EXPECT_EQ(y.local, "Data (2)/y.txt");
}

TEST(Placing, ProbeAndWindowsEscaping) {
  testing::TempDir d;
  LocalNames t;
  int calls = 0;
  auto accepts = t.place_with(d.path(), false, false, "a:b", counting_probe(calls, false));
  EXPECT_EQ(accepts->kind, Kind::Same);
  EXPECT_EQ(calls, 1);
  auto refuses = t.place_with(d.path(), false, false, "c:d", counting_probe(calls, true));
  EXPECT_EQ(refuses->kind, Kind::Mapped);
  EXPECT_EQ(*refuses->local, "c" + esc(':') + "d");
  EXPECT_EQ(t.map.at("c:d"), "c" + esc(':') + "d");
  calls = 0;
  EXPECT_EQ(t.place_with(d.path(), false, false, "CON", counting_probe(calls, true))->kind, Kind::Same);
  EXPECT_EQ(calls, 0);

  // A path already in the table returns at once: no probe, no listing.
  auto again = t.place_with(d.path() / "nonexistent", false, true, "c:d", counting_probe(calls, true));
  EXPECT_EQ(again->kind, Kind::Mapped);
  EXPECT_EQ(calls, 0);

  // A vault name holding an escape of its own maps to itself explicitly.
  std::string odd = "x" + esc(':');
  auto w = t.place_with(d.path(), true, false, odd, counting_probe(calls, false));
  EXPECT_EQ(w->kind, Kind::Same);
  EXPECT_EQ(t.map.at(odd), odd);
  EXPECT_EQ(t.vault_of(true, odd), odd);
  EXPECT_EQ(t.place_with(d.path(), true, false, "CON", counting_probe(calls, false))->kind, Kind::Mapped);
}

TEST(Placing, RefusesLinksAndInvalidPaths) {
  testing::TempDir d;
  testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), d.path() / "link");
  LocalNames t;
  int calls = 0;
  auto r = t.place_with(d.path(), false, true, "link/a:b", counting_probe(calls, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), (d.path() / "link").string() + " is a symbolic link; files are not written through links");
  EXPECT_EQ(calls, 0);  // nothing was probed (or created) through the link
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A clash behind a link never renames the file outside the folder.
  outside.write("Readme.md");
  LocalNames fresh;
  EXPECT_FALSE(fresh.place_with(d.path(), false, true, "link/README.md", counting_probe(calls, false)).ok());
  EXPECT_TRUE(fs::exists(outside.path() / "Readme.md"));

  EXPECT_EQ(t.place_with(d.path(), false, true, "a//b", counting_probe(calls, false)).error().full(),
            "path must be relative to the folder and must not contain '..', '.' or empty names: a//b");
}

}  // namespace
}  // namespace brimlo::names
