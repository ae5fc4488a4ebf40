#include "cli/print.h"

#include <gtest/gtest.h>

namespace brimlo::cli {
namespace {

struct Row {
  int a = 0;
  std::string b;
  json::Value to_json() const {
    json::Value v = json::Value::object();
    v["a"] = a;
    v["b"] = b;
    return v;
  }
};

std::string lines(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : "\n") + r.b;
  return out;
}

TEST(Print, JsonOrTheCommandsText) {
  std::vector<Row> none;
  EXPECT_EQ(*render(true, none, lines), "[]");
  EXPECT_EQ(*render(false, none, lines), "");
  std::vector<Row> one = {{1, "x"}};
  EXPECT_EQ(*render(true, one, lines), "[\n  {\n    \"a\": 1,\n    \"b\": \"x\"\n  }\n]");
  Row wide{2, "café"};
  EXPECT_EQ(*render(true, wide, [](const Row&) { return ""; }), "{\n  \"a\": 2,\n  \"b\": \"café\"\n}");
  Row bad{3, "\xff"};
  EXPECT_FALSE(render(true, bad, [](const Row&) { return ""; }).ok());
  EXPECT_EQ(*render(false, bad, [](const Row& r) { return std::to_string(r.a); }), "3");
}

}  // namespace
}  // namespace brimlo::cli
