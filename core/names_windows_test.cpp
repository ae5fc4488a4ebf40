#include <gtest/gtest.h>

#include <string>

#include "core/names.h"

namespace brimlo::names {
namespace {

// The UTF-8 form of U+F000 + c.
std::string esc(char32_t c) {
  std::string out;
  append_utf8(out, 0xF000 + c);
  return out;
}

TEST(WindowsEscaping, EncodingTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a?b", "a" + esc('?') + "b"},
      {"a\tb", "a" + esc('\t') + "b"},
      {"a\\b", "a" + esc('\\') + "b"},
      {"q\"*:<>|", "q" + esc('"') + esc('*') + esc(':') + esc('<') + esc('>') + esc('|')},
      {"end.", "end" + esc('.')},
      {"end..", "end." + esc('.')},
      {"end. ", "end." + esc(' ')},
      {"CON", "CO" + esc('N')},
      {"con.txt", "co" + esc('n') + ".txt"},
      {"Com1.tar.gz", "Com" + esc('1') + ".tar.gz"},
      {"CONIN$", "CONIN" + esc('$')},
      {"conout$.log", "conout" + esc('$') + ".log"},
      {"CON .txt", "CO" + esc('N') + " .txt"},
      {"nul ", "nu" + esc('l') + esc(' ')},
      {"COM\xC2\xB9", "COM" + esc(0xB9)},
      {"lpt\xC2\xB3", "lpt" + esc(0xB3)},
      {"aux:", "aux" + esc(':')},  // the stem is "aux:", not reserved; the colon is escaped
      {"prn.", "pr" + esc('n') + esc('.')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_encode_component(c.in).view(), c.out) << c.in;
    EXPECT_EQ(windows_decode_component(c.out).view(), c.in) << c.in;
  }
}

TEST(WindowsEscaping, UnchangedNamesAreNotCopied) {
  for (std::string name : {"plain.txt", "\xC3\xA9t\xC3\xA9", "com0", "lpt0", ".con", "CONSOLE", "COM10", "a\x7F" "b", ""}) {
    CowText t = windows_encode_component(name);
    EXPECT_TRUE(t.borrowed()) << name;
    EXPECT_EQ(t.view().data(), name.data());
  }
  // A tab in the stem keeps the name from being reserved, but the tab itself is escaped.
  EXPECT_EQ(windows_encode_component("nul\t.x").view(), "nul" + esc('\t') + ".x");
}

TEST(WindowsEscaping, DecodingTouchesOnlyWhatEncodingMakes) {
  EXPECT_EQ(windows_decode_component("CO" + esc('N')).view(), "CON");
  EXPECT_EQ(windows_decode_component(esc('A')).view(), "A");
  for (char32_t c : {char32_t{'!'}, char32_t{0}, char32_t{0x7F}, char32_t{0xB4}, char32_t{0x100}}) {
    std::string s = "x" + esc(c);
    CowText t = windows_decode_component(s);
    EXPECT_TRUE(t.borrowed()) << std::hex << static_cast<uint32_t>(c);
  }
  // A name that already holds a decodable code point does not round-trip.
  std::string odd = "a" + esc(':') + "b";
  EXPECT_EQ(windows_decode_component(windows_encode_component(odd)).view(), "a:b");
}

TEST(WindowsEscaping, PathsPerComponent) {
  EXPECT_EQ(windows_encode_path("a/b:c/d.").view(), "a/b" + esc(':') + "c/d" + esc('.'));
  EXPECT_EQ(windows_decode_path("a/b" + esc(':') + "c/d" + esc('.')).view(), "a/b:c/d.");
  EXPECT_TRUE(mapped_on_windows("a/b:c/d."));
  EXPECT_TRUE(mapped_on_windows("x/CON/y"));
  EXPECT_FALSE(mapped_on_windows("a/b/c"));
  EXPECT_TRUE(windows_encode_path("a/b/c").borrowed());
  EXPECT_EQ(windows_encode_path("").view(), "");
  EXPECT_EQ(windows_decode_path("").view(), "");
}

}  // namespace
}  // namespace brimlo::names
