/*
 * Checks that Error keeps a chain of contexts around its first message, that Result and Status
 * carry either a value or an Error, and that TRY hands back the value or returns the error at once
 * from the enclosing function.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

TEST(Error, ShowsOutermostTextAndKeepsTheChain) {
  Error e("disk full");
  e.context("failed to write segment").context("failed to finalize index");
  EXPECT_EQ(e.text(), "failed to finalize index");
  EXPECT_EQ(e.message(), "disk full");
  EXPECT_EQ(e.full(), "failed to finalize index: failed to write segment: disk full");
}

TEST(Error, OsErrorTextEndsWithTheCode) {
  Error e = Error::os(ENOENT);
  EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_code(), ENOENT);
}

TEST(Error, WithContextTouchesOnlyFailures) {
  Result<int> good = 7;
  EXPECT_EQ(*with_context(std::move(good), "outer"), 7);
  Result<int> bad = fail("inner");
  EXPECT_EQ(with_context(std::move(bad), "outer").error().text(), "outer");
}

Result<std::string> half(int n) {
  if (n % 2) return fail("odd");
  return std::to_string(n / 2);
}
Status check(int n) {
  if (n < 0) return fail("negative");
  return {};
}
Result<std::string> quarter(int n) {
  TRY(check(n));
  auto once = TRY(with_context(half(n), "first half"));
  return TRY(half(std::stoi(once)));
}

// quarter(3) passes check, then half(3) fails with "odd" inside with_context, so full() reads
// "first half: odd"; quarter(6) halves to "3", and the second half(3) has no context, so text() is
// plain "odd".
TEST(Error, TryPassesValuesAndReturnsErrors) {
  EXPECT_EQ(*quarter(8), "2");
  EXPECT_EQ(quarter(-4).error().text(), "negative");
  EXPECT_EQ(quarter(3).error().full(), "first half: odd");
  EXPECT_EQ(quarter(6).error().text(), "odd");
}

// EXPECT_EXIT matches the pattern against the child's stderr, so the message must be its only
// output.
TEST(ErrorDeathTest, FatalExitsWith101AndOneLine) {
  EXPECT_EXIT(fatal("key should exist in map"), ::testing::ExitedWithCode(101),
              "^key should exist in map\n$");
}

}  // namespace
}  // namespace platform
