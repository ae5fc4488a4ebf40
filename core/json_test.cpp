#include "core/json.h"

#include <gtest/gtest.h>

namespace brimlo::json {
namespace {

TEST(Json, StrictReaderRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"[1,2] x", "trailing characters at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
      {"01", "invalid number at line 1 column 2"},
  };
  for (const auto& [in, msg] : cases) {
    auto r = parse(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().full(), msg) << in;
  }
}

TEST(Json, DuplicatesInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += fmt::format("\"k{}\":{},", i, i);
  text += "\"k3\":0}";
  auto r = parse(text);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().full().starts_with("duplicate field `k3`"));
}

TEST(Json, KeepsOrderAndWritesPretty) {
  auto v = parse(R"({"z":1,"a":{"m":[1,-2,3.5,"\u00e9\ud83d\ude00",null,true]},"e":[],"o":{}})");
  ASSERT_TRUE(v.ok()) << v.error().full();
  EXPECT_EQ(pretty(*v),
            "{\n  \"z\": 1,\n  \"a\": {\n    \"m\": [\n      1,\n      -2,\n      3.5,\n      \"é😀\",\n"
            "      null,\n      true\n    ]\n  },\n  \"e\": [],\n  \"o\": {}\n}");
  EXPECT_EQ(compact(*v), R"({"z":1,"a":{"m":[1,-2,3.5,"é😀",null,true]},"e":[],"o":{}})");
  EXPECT_EQ(parse("18446744073709551615")->get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->get<int64_t>(), INT64_MIN);
}

}  // namespace
}  // namespace brimlo::json
