#include "core/names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/quoted.h"
#include "tests/support/tempdir.h"

namespace brimlo::names {
namespace {

std::string err(const Status& s) { return s.ok() ? "ok" : s.error().full(); }

TEST(VaultPath, ChecksInOrderWithTheirMessages) {
  const std::string len = "path must be a non-empty path relative to the folder: ";
  const std::string nul = "path contains a NUL character: ";
  const std::string abs = "path must be relative to the folder: ";
  const std::string comp = "path must be relative to the folder and must not contain '..', '.' or empty names: ";
  std::string max(4096, 'a'), over(4097, 'a');
  std::string over_nul = over;
  over_nul[10] = '\0';
  struct Case {
    std::string path, want;
  } cases[] = {
      {"", len},
      {max, "ok"},
      {over, len + over},
      {over_nul, len + over_nul.substr(0, 10) + "\\u{0}" + over_nul.substr(11)},  // length first
      {std::string("a\0b", 3), nul + "a\\u{0}b"},
      {std::string("/a\0", 3), nul + "/a\\u{0}"},  // NUL before the slash
      {"/a", abs + "/a"},
      {"a//b", comp + "a//b"},
      {"a/", comp + "a/"},
      {"./a", comp + "./a"},
      {"a/./b", comp + "a/./b"},
      {"a/..", comp + "a/.."},
      {"..a/a../.a/b./c ", "ok"},
      {"back\\slash/co:lon/\xC3\xA9", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(check_vault_path(c.path)), c.want) << c.path.size();
}

TEST(VaultPath, SyncedPathsRefuseTheSystemsOwnNames) {
  for (const char* ok : {".brimloignore", "a/.brimloignore", "x.brimlo-link.txt", ".BRIMLO", "brimlo"})
    EXPECT_TRUE(check_synced_path(ok).ok()) << ok;
  struct Case {
    const char* path;
    const char* want;
  } refused[] = {
      {".brimlo", "\"a/.brimlo\" names a file that belongs to Brimlo itself (\".brimlo\")"},
      {".brimlo-folder", "\"a/.brimlo-folder\" names a file that belongs to Brimlo itself (\".brimlo-folder\")"},
      {".brimloignorex", "\"a/.brimloignorex\" names a file that belongs to Brimlo itself (\".brimloignorex\")"},
      {"p.jpg.brimlo-placeholder",
       "\"a/p.jpg.brimlo-placeholder\" names a file that belongs to Brimlo itself (\"p.jpg.brimlo-placeholder\")"},
      {"l.brimlo-link", "\"a/l.brimlo-link\" names a file that belongs to Brimlo itself (\"l.brimlo-link\")"},
  };
  for (const auto& c : refused) EXPECT_EQ(err(check_synced_path(std::string("a/") + c.path)), c.want);
  // The vault-path check comes first, its message unchanged.
  EXPECT_EQ(err(check_synced_path("/.brimlo")), "path must be relative to the folder: /.brimlo");
  // The quoted form escapes what would disguise the name.
  EXPECT_EQ(err(check_synced_path("t\"ab\\\t/.brimlo\n")),
            "\"t\\\"ab\\\\\\t/.brimlo\\n\" names a file that belongs to Brimlo itself (\".brimlo\\n\")");
  EXPECT_EQ(quoted("a\xE2\x80\xAE" "b\xC2\xA0"), "\"a\\u{202e}b\\u{a0}\"");
}

TEST(DisplayName, LengthCountsCharactersThenInvisibleCharacters) {
  std::string emoji64;
  for (int i = 0; i < 64; ++i) emoji64 += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(check_display_name(emoji64).ok());
  EXPECT_TRUE(check_display_name("").ok());
  EXPECT_EQ(err(check_display_name(std::string(65, 'a'))), "a name has at most 64 characters");
  const std::string invisible = "a name cannot hold control, invisible or direction-changing characters (found U+";
  EXPECT_EQ(err(check_display_name("a\tb")), invisible + "0009)");
  EXPECT_EQ(err(check_display_name("a\xE2\x80\xAE" "b\t")), invisible + "202E)");
}

TEST(DisplayName, InvisibleSetBoundaries) {
  for (char32_t c : {0x00, 0x1F, 0x7F, 0x9F, 0x61C, 0x200B, 0x200F, 0x2028, 0x202E, 0x2060, 0x2064, 0x2066,
                     0x2069, 0xFEFF})
    EXPECT_TRUE(needs_escape(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : {0x20, 0x7E, 0xA0, 0x61B, 0x200A, 0x2010, 0x2027, 0x202F, 0x205F, 0x2065, 0x206A, 0xFEFE})
    EXPECT_FALSE(needs_escape(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(Display, EscapesOnlyInvisibleCharactersAndCopiesOnlyThen) {
  std::string plain = "docs/a\\b.txt";
  CowText same = display(plain);
  EXPECT_TRUE(same.borrowed());
  EXPECT_EQ(same.view().data(), plain.data());
  EXPECT_EQ(display("a\xE2\x80\xAE" "b").view(), "a\\u{202e}b");
  EXPECT_EQ(display("x\ty\x7F").view(), "x\\u{9}y\\u{7f}");
  EXPECT_FALSE(display("x\ty").borrowed());
}

TEST(Fold, NormalisesThenLowerCases) {
  EXPECT_EQ(fold("Readme.MD"), "readme.md");
  EXPECT_EQ(fold("E\xCC\x81"), "\xC3\xA9");  // E + combining acute -> é
  EXPECT_EQ(fold("e\xCC\x81"), fold("\xC3\x89"));
  EXPECT_EQ(fold("\xC3\x9F"), "\xC3\x9F");  // sharp s stays itself
  EXPECT_EQ(fold("SS"), "ss");
  EXPECT_NE(fold("STRA\xC3\x9F" "E"), fold("STRASSE"));
  EXPECT_EQ(fold("\xC4\xB0"), "i\xCC\x87");              // capital I with dot above: two characters
  EXPECT_EQ(fold("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(fold("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
  EXPECT_TRUE(is_nfc("\xC3\xA9"));
  EXPECT_FALSE(is_nfc("e\xCC\x81"));
}

TEST(Join, AppendsComponentsWithoutChecks) {
  EXPECT_EQ(join("/r", ""), std::filesystem::path("/r"));
  EXPECT_EQ(join("/r", "a/b"), std::filesystem::path("/r/a/b"));
}

TEST(CheckedJoin, RefusesLinksOnTheWayButNotAtTheEnd) {
  testing::TempDir t;
  const auto& r = t.path();
  std::filesystem::create_directories(r / "real/b");
  std::filesystem::create_directory_symlink(r / "real", r / "a");
  auto through = checked_join(r, "a/b/c");
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().full(), (r / "a").string() + " is a symbolic link; files are not written through links");

  std::filesystem::create_directories(r / "x/b");
  std::filesystem::create_symlink("/etc/passwd", r / "x/b/c");
  auto last = checked_join(r, "x/b/c");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, r / "x/b/c");
  EXPECT_TRUE(checked_join(r, "missing/b/c").ok());
  EXPECT_EQ(checked_join(r, "../x").error().message(),
            "path must be relative to the folder and must not contain '..', '.' or empty names: ../x");
}

}  // namespace
}  // namespace brimlo::names
