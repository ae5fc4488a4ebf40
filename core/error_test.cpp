#include "core/error.h"

#include <gtest/gtest.h>

namespace brimlo {
namespace {

Result<int> inner() { return Error("storage full", ErrorKind::TooLarge); }
Result<int> outer() {
  int v = BRIMLO_TRY_CTX(inner(), "write pack");
  return v + 1;
}

TEST(Error, ChainKindsAndForms) {
  auto r = outer();
  ASSERT_FALSE(r.ok());
  auto e = std::move(r).error().context("push");
  EXPECT_EQ(e.full(), "push: write pack: storage full");
  EXPECT_EQ(fmt::format("{}", e), "push");
  EXPECT_EQ(fmt::format("{:#}", e), "push: write pack: storage full");
  EXPECT_TRUE(e.has(ErrorKind::TooLarge));
  EXPECT_FALSE(e.has(ErrorKind::LowSpace));
}

TEST(Error, OsErrorsCarryErrno) {
  auto e = Error::os(ENOENT, "open x");
  EXPECT_TRUE(e.has(ErrorKind::NotFound));
  EXPECT_EQ(e.os_error(), ENOENT);
  EXPECT_EQ(e.full(), "open x: No such file or directory");
}

}  // namespace
}  // namespace brimlo
