/*
 * Tests the check helpers for the text and the location of the Failure they throw, and for
 * returning quietly when the condition holds. Each check is wrapped in a callable and run by
 * failure_text_of or location_of, which turn the outcome into a string that can be compared.
 */
#include "runner/check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace runner {
namespace {

// The failure text `call` throws as runner::Failure; "<returned>" when it
// does not throw.
std::string failure_text_of(const std::function<void()>& call) {
  // Only Failure is caught; another exception type passes through and fails the test. The text is
  // copied into the returned string before the exception object is destroyed.
  try {
    call();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "<returned>";
}

// The check is stored as a callable so that it throws inside failure_text_of and not while the
// table is being built.
struct CheckCase {
  const char* description;
  std::function<void()> call;
  std::string expected_text;
};

TEST(Check, EachHelperFailsWithItsExactText) {
  const CheckCase cases[] = {
      {"check", [] { check(false, "spool.db has no row for msg-agent"); },
       "spool.db has no row for msg-agent"},
      {"check keeps line breaks", [] { check(false, "first\nsecond\n"); }, "first\nsecond\n"},
      {"RUNNER_ASSERT quotes the condition", [] { RUNNER_ASSERT(1 + 1 == 3); },
       "assertion failed: 1 + 1 == 3"},
      {"check_assert", [] { check_assert(false, "ready"); }, "assertion failed: ready"},
      {"check_eq without a message", [] { check_eq(1, 2); }, "actual: 1\nexpected: 2"},
      {"check_eq with a message", [] { check_eq(std::string("x\ny"), "z", "exit code"); },
       "exit code\nactual: x\ny\nexpected: z"},
      {"check_eq of empty values", [] { check_eq(std::string(), "z"); }, "actual: \nexpected: z"},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(failure_text_of(c.call), c.expected_text) << c.description;
  }
}

// The location each helper's failure carries: "<returned>" when it does not
// throw.
std::string location_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return std::string(failure.location().file) + ":" + std::to_string(failure.location().line);
  }
  return "<returned>";
}

// Each __LINE__ must stay on the same line as the call it is compared with, which is why
// formatting is off. The +2 for the spanning call counts lines from its own, so nothing may be
// inserted between it and that call. The expected file name is fixed too, so the location must
// report the path in just that form.
TEST(Check, EachHelperLocatesTheLineOfItsCall) {
  const auto here = [](unsigned line) { return "runner/check_test.cpp:" + std::to_string(line); };
  // clang-format off
  EXPECT_EQ(location_of([] { check(false, "x"); }), here(__LINE__));
  EXPECT_EQ(location_of([] { RUNNER_ASSERT(1 > 2); }), here(__LINE__));
  EXPECT_EQ(location_of([] { check_assert(false, "ready"); }), here(__LINE__));
  EXPECT_EQ(location_of([] { check_eq(1, 2); }), here(__LINE__));
  EXPECT_EQ(location_of([] { check_eq(1, 2, "exit code"); }), here(__LINE__));
  // No location is given here, so the constructor's default argument supplies the line of the
  // throw.
  EXPECT_EQ(location_of([] { throw Failure("thrown by hand"); }), here(__LINE__));
  // A call that spans lines is located at its first. (Inside a macro's
  // arguments every call is located at the macro, hence no EXPECT_EQ here.)
  const unsigned first_line = __LINE__ + 2;
  const auto spanning = [] {
    check_eq(std::string("a"),
             "b");
  };
  // clang-format on
  EXPECT_EQ(location_of(spanning), here(first_line));
}

TEST(Check, PassingChecksReturn) {
  EXPECT_EQ(failure_text_of([] { check(true, "unused"); }), "<returned>");
  EXPECT_EQ(failure_text_of([] { RUNNER_ASSERT(2 > 1); }), "<returned>");
  // The two sides differ in type, a std::string and a literal, which check_eq accepts as long as
  // they compare and print.
  EXPECT_EQ(failure_text_of([] { check_eq(std::string("a"), "a", "unused"); }), "<returned>");
}

TEST(Check, EqualityFailureTextPutsTheMessageFirst) {
  EXPECT_EQ(equality_failure_text("status of hook-check", "1", "0"),
            "status of hook-check\nactual: 1\nexpected: 0");
  // An empty message must not leave a blank first line.
  EXPECT_EQ(equality_failure_text("", "1", "0"), "actual: 1\nexpected: 0");
}

}  // namespace
}  // namespace runner
