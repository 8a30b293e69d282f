/*
 * Checks validation with a table of well-formed and ill-formed strings, and counting and repair
 * with short examples whose results can be worked out by hand. Non-ASCII text is written as byte
 * escapes, so the cases do not depend on the encoding of the source.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kez {
namespace {

struct Utf8Case {
  std::string text;
  bool valid;
};

class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

// Runs once for each row of the table below.
TEST_P(Utf8Validation, MatchesWellFormedness) {
  EXPECT_EQ(is_valid_utf8(GetParam().text), GetParam().valid);
}

// The limits are tested from both sides: F4 8F BF BF is the last code point, F4 90 80 80 the first
// value past it. The last row puts the bad lead after good text, so a check of the beginning alone
// would not pass.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Validation,
                         ::testing::Values(Utf8Case{"", true}, Utf8Case{"plain ascii\n", true},
                                           Utf8Case{"\xC3\xA9", true},          // é
                                           Utf8Case{"\xE2\x82\xAC", true},      // €
                                           Utf8Case{"\xF0\x9F\x98\x80", true},  // 😀
                                           Utf8Case{"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
                                           Utf8Case{"\xFF", false},
                                           Utf8Case{"\x80", false},              // lone tail
                                           Utf8Case{"\xC3", false},              // truncated
                                           Utf8Case{"\xE2\x82", false},          // truncated
                                           Utf8Case{"\xC0\xAF", false},          // overlong '/'
                                           Utf8Case{"\xE0\x80\xAF", false},      // overlong
                                           Utf8Case{"\xED\xA0\x80", false},      // surrogate
                                           Utf8Case{"\xF4\x90\x80\x80", false},  // > U+10FFFF
                                           Utf8Case{"ok\xF5\x80\x80\x80", false}));

TEST(CodePointCount, CountsCharactersNotBytes) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("abc"), 3u);
  // Sequences of two, three and four bytes: 9 bytes, 3 code points.
  EXPECT_EQ(code_point_count("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
}

TEST(ToValidUtf8, ReplacesEachIllFormedByteAndKeepsTheRest) {
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated sequence at the end must be replaced too, without reading past the text.
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");
  // Three bad bytes, an x and two more bad bytes: the repaired text must itself pass validation.
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xED\xA0\x80x\xF4\x90")));
}

}  // namespace
}  // namespace kez
