#include "core/ignore_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tempdir.h"

namespace brimlo::ignore_rules {
namespace {

namespace fs = std::filesystem;

// Whether a single pattern line matches a path (no ignore files involved).
bool matches(std::string_view pattern, std::string_view path, bool is_dir = false) {
  Matcher m(std::nullopt, {std::string(pattern)});
  auto v = m.decide_one(path, is_dir);
  return v.has_value();
}

TEST(IgnorePatterns, MatchingTable) {
  struct Case {
    const char* pattern;
    const char* path;
    bool is_dir;
    bool match;
  } cases[] = {
      {"*.log", "a.log", false, true},
      {"*.log", "x/y/a.log", false, true},
      {"*.log", "x/logs.log", true, true},  // directories too
      {"/build", "build", false, true},
      {"/build", "x/build", false, false},
      {"build/", "x/build", true, true},
      {"build/", "x/build", false, false},
      {"docs/*.md", "docs/a.md", false, true},
      {"docs/*.md", "docs/x/a.md", false, false},
      {"docs/*.md", "y/docs/a.md", false, false},  // anchored by its inner "/"
      {"a/**/b", "a/b", false, true},
      {"a/**/b", "a/x/b", false, true},
      {"a/**/b", "a/x/y/b", false, true},
      {"a/**/b", "a/x/y/c", false, false},
      {"logs/**", "logs/a", false, true},
      {"logs/**", "logs/a/b", false, true},
      {"logs/**", "logs", true, false},
      {"**", "any/thing", false, true},
      {"a***b", "axyzb", false, true},
      {"a/**/**/b", "a/b", false, true},
      {"*", ".hidden", false, true},
      {"?x", ".x", false, true},
      {"[!a-c]x", "dx", false, true},
      {"[!a-c]x", "ax", false, false},
      {"[^a-c]x", "bx", false, false},
      {"[]]", "]", false, true},
      {"[]", "[]", false, true},  // unterminated: two literal characters
      {"[!", "[!", false, true},
      {"[a-]", "-", false, true},
      {"[z-a]", "m", false, false},  // an empty range
      {"[\\]]x", "]x", false, true},
      {"\\#notes", "#notes", false, true},
      {" #x", " #x", false, true},  // not a comment
      {"\\*", "*", false, true},
      {"\\*", "a", false, false},
      {"*.JPG", "photo.jpg", false, false},
      {"\xC3\xA9?", "\xC3\xA9\xC3\xA0", false, true},  // characters, not bytes
      {"trail\\ ", "trail ", false, true},
      {"trail  ", "trail", false, true},
      {"tab\t", "tab\t", false, true},
      {"tab\t", "tab", false, false},
      {"a\\/", "a/", false, false},  // an escaped final slash stays and is not directory-only
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c.pattern, c.path, c.is_dir), c.match) << c.pattern << " vs " << c.path;
}

TEST(IgnorePatterns, ParsingForms) {
  for (const char* none : {"", "\r", "# comment", "   ", "!", "/", "//", "!/"})
    EXPECT_FALSE(Pattern::parse(none, 1).has_value()) << none;
  EXPECT_FALSE(Pattern::parse(std::string(1025, 'a'), 1).has_value());
  EXPECT_TRUE(Pattern::parse(std::string(1024, 'a'), 1).has_value());

  auto p = Pattern::parse("!build//\r", 3);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "!build//");
  EXPECT_TRUE(p->negated);
  EXPECT_TRUE(p->dir_only);
  EXPECT_EQ(p->line, 3u);
  ASSERT_EQ(p->segs.size(), 2u);  // unanchored: "**" put before it
  EXPECT_EQ(p->segs[0].kind, Seg::Kind::DoubleStar);

  auto stars = Pattern::parse("a/**/**/b/**", 1);
  ASSERT_EQ(stars->segs.size(), 4u);
  EXPECT_EQ(stars->segs[1].kind, Seg::Kind::DoubleStar);
  EXPECT_EQ(stars->segs[3].kind, Seg::Kind::TrailingDoubleStar);
  auto star_run = Pattern::parse("/a***", 1);
  ASSERT_EQ(star_run->segs.size(), 1u);
  EXPECT_EQ(star_run->segs[0].toks.size(), 2u);  // Lit a, one Star

  RuleSet set = RuleSet::parse("a\r\n\n# c\nb\rc\nd");
  ASSERT_EQ(set.patterns.size(), 3u);
  EXPECT_EQ(set.patterns[0].line, 1u);
  EXPECT_EQ(set.patterns[1].text, "b\rc");  // a lone carriage return is no line break
  EXPECT_EQ(set.patterns[1].line, 4u);
  EXPECT_EQ(set.patterns[2].line, 5u);
}

TEST(IgnorePatterns, PathologicalPatternsFinish) {
  // Many "**" with a path that almost matches: exponential without the memo.
  std::string pattern, path;
  for (int i = 0; i < 60; ++i) pattern += "**/x/";
  pattern += "y";
  for (int i = 0; i < 200; ++i) path += "x/";
  path += "z";
  EXPECT_FALSE(matches(pattern, path));
  std::string stars = "/";
  for (int i = 0; i < 500; ++i) stars += "*a";
  EXPECT_FALSE(matches(stars + "b", std::string(1000, 'a')));
}

TEST(IgnoreVerdicts, FilesLocalLinesAndAncestors) {
  testing::TempDir t;
  t.write(".brimloignore", "*.log\nbuild/\nsecret\n!secret\nkeep\n!keep\nkeep\n");
  t.write("sub/.brimloignore", "!keep.log\n");
  t.write("build/.brimloignore", "!*\n");
  Matcher m(t.path(), {"local-only", "!sub/x.log"});

  auto v = m.decide_one("sub/keep.log", false);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (Verdict{false, "!keep.log", "sub/.brimloignore", 1, "sub/keep.log"}));
  EXPECT_EQ(json::compact(v->to_json()),
            R"({"ignored":false,"pattern":"!keep.log","source":"sub/.brimloignore","line":1,"matched_path":"sub/keep.log"})");
  EXPECT_EQ(*m.decide_one("other/keep.log", false), (Verdict{true, "*.log", ".brimloignore", 1, "other/keep.log"}));
  // A local line beats every file, even a deeper one.
  EXPECT_EQ(*m.decide_one("sub/x.log", false), (Verdict{false, "!sub/x.log", "local", 2, "sub/x.log"}));
  EXPECT_TRUE(m.decide_one("deep/local-only", false)->ignored);
  // Within one file the last matching line wins.
  EXPECT_FALSE(m.decide_one("secret", false)->ignored);
  EXPECT_TRUE(m.decide_one("keep", false)->ignored);
  EXPECT_FALSE(m.decide_one("plain.txt", false).has_value());
  EXPECT_EQ(json::compact(m.explain("plain.txt", false).to_json()), R"({"ignored":false})");

  // Nothing below an ignored directory comes back, whatever its own file says.
  EXPECT_EQ(m.explain("/build/keep.txt/", false), (Verdict{true, "build/", ".brimloignore", 2, "build"}));
  EXPECT_FALSE(m.decide_one("build/keep.txt", false)->ignored);
  EXPECT_EQ(m.explain("/", false), Verdict{});
  EXPECT_EQ(m.explain("", true), Verdict{});
}

TEST(IgnoreVerdicts, WhatCountsAsAnIgnoreFile) {
  testing::TempDir t;
  t.write("real-rules", "*.tmp\n");
  fs::create_directory(t.path() / "linked");
  fs::create_symlink(t.path() / "real-rules", t.path() / "linked/.brimloignore");
  fs::create_directories(t.path() / "dir/.brimloignore");
  t.write("latin/.brimloignore", "*.tmp\ncaf\xE9\n");
  // The cut at 262,144 bytes keeps whole lines before it; one inside a character drops the file.
  std::string big = "*.tmp\n" + std::string(262144 - 6 - 1, '#') + "\n" + "*.late\n";
  t.write("big/.brimloignore", big);
  std::string split = "*.tmp\n" + std::string(262144 - 6 - 1, '#') + "\xC3\xA9";
  t.write("split/.brimloignore", split);
  Matcher m(t.path(), {});
  EXPECT_FALSE(m.decide_one("linked/a.tmp", false));
  EXPECT_FALSE(m.decide_one("dir/a.tmp", false));
  EXPECT_FALSE(m.decide_one("latin/a.tmp", false));
  EXPECT_TRUE(m.decide_one("big/a.tmp", false));
  EXPECT_FALSE(m.decide_one("big/a.late", false));
  EXPECT_FALSE(m.decide_one("split/a.tmp", false));

  // Read once per matcher; override_root replaces the root's file.
  t.write(".brimloignore", "*.a\n");
  Matcher o(t.path(), {});
  o.override_root("*.b\n");
  EXPECT_FALSE(o.decide_one("x.a", false));
  EXPECT_TRUE(o.decide_one("x.b", false));
  Matcher r(t.path(), {});
  EXPECT_TRUE(r.decide_one("x.a", false));
  t.write(".brimloignore", "");
  EXPECT_TRUE(r.decide_one("y.a", false));

  // Paths that climb out of the folder read nothing there.
  t.write("outside/.brimloignore", "*\n");
  Matcher inner(t.path() / "latin", {});
  EXPECT_FALSE(inner.decide_one("../outside/f", false));
}

TEST(IgnoreText, CheckAddAndRemoveLines) {
  EXPECT_EQ(check_pattern("  \t").error().full(), "an ignore pattern must not be empty");
  const std::string one_line = "an ignore pattern is one line of at most 1024 bytes";
  EXPECT_EQ(check_pattern("a\nb").error().full(), one_line);
  EXPECT_EQ(check_pattern(std::string("a\0", 2)).error().full(), one_line);
  EXPECT_EQ(check_pattern(std::string(1025, 'a')).error().full(), one_line);
  EXPECT_TRUE(check_pattern(std::string(1024, 'a')).ok());

  EXPECT_EQ(add_line("", "*.log"), std::make_pair(std::string("*.log\n"), true));
  EXPECT_EQ(add_line("a", "b\r\n"), std::make_pair(std::string("a\nb\n"), true));
  EXPECT_EQ(add_line("a\r\n*.log   \r\n", "*.log"), std::make_pair(std::string("a\r\n*.log   \r\n"), false));

  EXPECT_EQ(remove_line("x\r\ny\nx  \nz", "x"), std::make_pair(std::string("y\nz\n"), true));
  EXPECT_EQ(remove_line("a\r\nb", "c"), std::make_pair(std::string("a\nb\n"), false));
}

}  // namespace
}  // namespace brimlo::ignore_rules
