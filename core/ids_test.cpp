#include "core/ids.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/json.h"

namespace brimlo {
namespace {

TEST(Id, ParsesTrimsAndLowercases) {
  auto id = Id::from_hex("  0A1b\n");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->str(), "0a1b");
  EXPECT_EQ(Id::from_hex(std::string(128, 'f'))->str(), std::string(128, 'f'));
}

TEST(Id, ParseErrors) {
  struct Case {
    std::string in, msg;
  };
  const Case cases[] = {
      {"", "an identifier has 1 to 64 bytes, not 0"},
      {"   ", "an identifier has 1 to 64 bytes, not 0"},
      {"abc", "Odd number of digits"},
      {"ab c", "Invalid character ' ' at position 2"},
      {"zz", "Invalid character 'z' at position 0"},
      {"az", "Invalid character 'z' at position 1"},
      {"gz", "Invalid character 'g' at position 0"},
      {std::string(130, 'a'), "an identifier has 1 to 64 bytes, not 65"},
  };
  for (const auto& c : cases) {
    auto r = Id::from_hex(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().full(), c.msg) << c.in;
  }
}

TEST(Id, RandomShortDebugAndDisplay) {
  Id a = Id::random(), b = Id::random();
  EXPECT_EQ(a.str().size(), 32u);
  EXPECT_EQ(a.str().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(Id::from_hex("0123456789abcdef")->short_form(), "01234567");
  EXPECT_EQ(Id::from_hex("0a1b")->short_form(), "0a1b");
  EXPECT_EQ(Id::from_hex("4f0c")->debug(), "Id(4f0c)");
  EXPECT_EQ(fmt::format("[{:>40}]", *Id::from_hex("0a1b")), "[0a1b]");
}

TEST(Id, OrderIsByText) {
  std::set<Id> s{Id::from_text_unchecked("b"), Id::from_text_unchecked("ab00"), Id::from_text_unchecked("ab")};
  std::vector<std::string> got;
  for (const auto& id : s) got.push_back(id.str());
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "ab00", "b"}));
}

TEST(Id, JsonKeepsTextUnchanged) {
  auto v = json::parse("\"ABC\"");
  ASSERT_TRUE(v.ok());
  Id id;
  ASSERT_TRUE(json::read_into(*v, id).ok());
  EXPECT_EQ(id.str(), "ABC");
  EXPECT_NE(id, Id::from_text_unchecked("abc"));
  auto num = json::parse("5");
  EXPECT_EQ(json::read_into(*num, id).error().full(), "invalid type: integer `5`, expected a string");

  std::map<Id, uint64_t> m{{Id::from_text_unchecked("bb"), 1}, {Id::from_text_unchecked("aa"), 2}};
  json::Value obj = json::Value::object();
  for (const auto& [k, x] : m) obj[k.str()] = x;
  EXPECT_EQ(json::compact(obj), R"({"aa":2,"bb":1})");
}

TEST(Id, FetchOrder) {
  auto id = [](const char* s) { return Id::from_text_unchecked(s); };
  auto order = fetch_order({{id("c"), std::nullopt}, {id("d"), 5}, {id("a"), 5}, {id("b"), 9}});
  std::vector<std::string> got;
  for (const auto& x : order) got.push_back(x.str());
  EXPECT_EQ(got, (std::vector<std::string>{"b", "a", "d", "c"}));
  EXPECT_EQ(chunk_path(id("abcd")), "chunks/ab/abcd");
}

}  // namespace
}  // namespace brimlo
