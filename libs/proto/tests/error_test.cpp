/*
 * Follows errors from where they arise to the caller. Small functions build an Error from
 * formatted text or from an enum value, put context on top and hand it up through KR_TRY or
 * KR_CHECK. The tests then read the layers back, outermost first.
 */
#include "kestrova/error.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

enum class SampleError { First, Second };
// This text becomes the innermost part of the chain and the message of the error's code.
std::string_view display(SampleError e) {
  switch (e) {
    case SampleError::First: return "first thing failed";
    case SampleError::Second: return "second thing failed";
  }
  return "?";
}

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Error(fmt::format("not a digit: {}", c));
  return c - '0';
}

Result<int> add_digits(char a, char b) {
  // On failure KR_TRY returns at once, so with 'y' and '1' the second digit is never parsed and
  // the error names the first.
  KR_TRY(int x, with_context(parse_digit(a), "read first digit"));
  KR_TRY(int y, with_context(parse_digit(b), "read second digit"));
  return x + y;
}

Result<void> check_closed() { return Error(SampleError::Second).context("run step"); }

Result<void> pass_through() {
  KR_CHECK(check_closed());
  return {};
}

TEST(Error, ChainKeepsOuterAndInner) {
  auto r = add_digits('4', 'x');
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read second digit");
  EXPECT_EQ(r.error().root_cause(), "not a digit: x");
  EXPECT_EQ(r.error().chain(), "read second digit: not a digit: x");
  EXPECT_EQ(fmt::format("{}", r.error()), "read second digit: not a digit: x");
  EXPECT_TRUE(r.error().mentions("digit: x"));
  EXPECT_EQ(*add_digits('4', '5'), 9);
}

// Context adds text but leaves the enum value comparable, so callers can still branch on it after
// several layers.
TEST(Error, ClosedSetKeepsItsCodeThroughContext) {
  auto r = pass_through();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(SampleError::Second));
  EXPECT_FALSE(r.error().is(SampleError::First));
  EXPECT_EQ(r.error().chain(), "run step: second thing failed");
  EXPECT_EQ(r.error().code().message(), "second thing failed");
}

TEST(Error, ValueOnErrorThrowsWithChain) {
  auto r = add_digits('y', '1');
  try {
    (void)r.value();
    FAIL() << "expected a throw";
  } catch (const ErrorException& e) {
    // The exception carries the whole chain, not only the outer message.
    EXPECT_STREQ(e.what(), "read first digit: not a digit: y");
  }
}

}  // namespace
}  // namespace kestrova
