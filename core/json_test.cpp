#include "core/json.h"

#include <gtest/gtest.h>

namespace brimlo::json {
namespace {

TEST(Json, StrictReaderRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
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

TEST(Json, RepeatedKeys) {
  // A map keeps the last value; a record refuses a repeated field it knows.
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.ok());
  auto m = members(*v);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(*m[0].second, 3);
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += fmt::format("\"k{}\":{},", i, i);
  big += "\"k3\":99}";
  auto big_value = parse(big);
  auto bm = members(*big_value);
  EXPECT_EQ(bm.size(), 40u);
  EXPECT_EQ(*bm[3].second, 99);

  static constexpr std::string_view kOrder[] = {"a", "b"};
  auto f = Fields::open(*v, "struct AB", kOrder);
  ASSERT_TRUE(f.ok());
  int a = 0, b = 0;
  EXPECT_TRUE(f->req("a", a).ok());
  EXPECT_EQ(f->req("b", b).error().full(), "duplicate field `b`");
  EXPECT_EQ(f->req("c", b).error().full(), "missing field `c`");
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

TEST(Json, ShortArraysTaggedValuesAndPlaces) {
  static constexpr std::string_view kOrder[] = {"a", "b"};
  auto one = parse("[1]");
  auto f = Fields::open_short(*one, "struct AB", kOrder);
  ASSERT_TRUE(f.ok());
  int a = 0, b = 7;
  EXPECT_TRUE(f->req("a", a).ok());
  EXPECT_TRUE(f->opt("b", b).ok());
  EXPECT_EQ(b, 7);
  EXPECT_EQ(f->req("b", b).error().full(), "invalid length 1, expected struct AB with 2 elements");
  EXPECT_EQ(Fields::open_short(*parse("[1,2,3]"), "struct AB", kOrder).error().full(), "trailing characters");
  EXPECT_FALSE(Fields::open(*one, "struct AB", kOrder).ok());

  static constexpr std::string_view kVariants[] = {"x", "y", "z"};
  EXPECT_EQ(unknown_variant("w", kVariants).full(), "unknown variant `w`, expected one of `x`, `y`, `z`");
  EXPECT_EQ(unknown_variant("w", std::span(kVariants).first(1)).full(), "unknown variant `w`, expected `x`");
  auto x = parse(R"({"x": [1]})");
  auto t = tagged(*x);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->name, "x");
  EXPECT_EQ(t->unit().error().full(), "invalid type: sequence, expected unit");
  EXPECT_TRUE(t->payload().ok());
  EXPECT_EQ(tagged(*parse("[]")).error().full(), "invalid type: sequence, expected string or map");

  std::string text = "{\"k\": [1, \"a\\\"b\"],\n  \"m\": {\"n\": true}}";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  Places places(*v, text);
  EXPECT_EQ(places.at_end(Error("e"), (*v)["k"][1]).full(), "e at line 1 column 16");
  EXPECT_EQ(places.at_end(Error("e"), (*v)["k"]).full(), "e at line 1 column 17");
  EXPECT_EQ(places.at_key(Error("e"), (*v)["m"]).full(), "e at line 2 column 5");
  EXPECT_EQ(places.at_end(Error("e"), (*v)["m"]["n"]).full(), "e at line 2 column 17");
  EXPECT_EQ(places.at_end(Error("e"), *v).full(), "e at line 2 column 19");
  EXPECT_EQ(places.at_end(Error("e"), Value(1)).full(), "e");

  EXPECT_EQ(path_value("/a\xff").error().full(), "path contains invalid UTF-8 characters");
  std::filesystem::path p;
  EXPECT_TRUE(read_into(*parse("\"/x y\""), p).ok());
  EXPECT_EQ(p, "/x y");
  double d = 0;
  EXPECT_TRUE(read_into(*parse("3"), d).ok());
  EXPECT_EQ(d, 3.0);
  EXPECT_EQ(pretty(Value(100.0)), "100.0");
  EXPECT_EQ(pretty(Value(0.1)), "0.1");
}

TEST(Json, StreamedStringsMatchTheWriter) {
  std::string odd = "q\"b\\/\b\f\n\r\t\x01\x1f\x7f é";
  std::string out;
  append_quoted(out, odd);
  EXPECT_EQ(out, compact(Value(odd)));
  EXPECT_EQ(parse(out)->get<std::string>(), odd);
}

TEST(Json, ShortArraysNameTheMissingPosition) {
  static constexpr std::string_view kOrder[] = {"a", "b", "c"};
  int a = 0, b = 7, c = 0;
  auto short_array = parse("[1]");
  auto f = Fields::open_short(*short_array, "struct ABC", kOrder);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->req("a", a).ok());
  EXPECT_TRUE(f->opt("b", b).ok());
  EXPECT_EQ(b, 7);
  EXPECT_EQ(f->req("c", c).error().full(), "invalid length 2, expected struct ABC with 3 elements");
  auto long_array = parse("[1,2,3,4]");
  EXPECT_EQ(Fields::open_short(*long_array, "struct ABC", kOrder).error().full(), "trailing characters");
}

}  // namespace
}  // namespace brimlo::json
