#include "core/parverify.h"

#include <gtest/gtest.h>

namespace brimlo {
namespace {

TEST(Parallelism, TextAndJsonForms) {
  struct Case {
    std::string_view json;
    std::string_view written;  // or the error
  } cases[] = {
      {R"("")", R"("auto")"},
      {R"(" auto ")", R"("auto")"},
      {R"("sequential")", R"("sequential")"},
      {R"("0")", R"("sequential")"},
      {R"("1")", R"("sequential")"},
      {R"(1)", R"("sequential")"},
      {R"(0)", R"("sequential")"},
      {R"("4")", "4"},
      {R"("+8")", "8"},
      {R"(4294967295)", "4294967295"},
      {R"(4294967296)", "data did not match any variant of untagged enum Raw"},
      {R"(-2)", "data did not match any variant of untagged enum Raw"},
      {R"(2.5)", "data did not match any variant of untagged enum Raw"},
      {R"(null)", "data did not match any variant of untagged enum Raw"},
      {R"("4294967296")", "\"4294967296\": use auto, sequential or a number of readers"},
      {R"(" Auto")", "\"Auto\": use auto, sequential or a number of readers"},
      {R"("-3")", "\"-3\": use auto, sequential or a number of readers"},
  };
  for (const auto& c : cases) {
    auto p = Parallelism::from_json(*json::parse(c.json));
    EXPECT_EQ(p.ok() ? json::compact(p->to_json()) : p.error().full(), c.written) << c.json;
  }
}

}  // namespace
}  // namespace brimlo
