#include "runner/utf8_sequence.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace runner {
namespace {

struct SequenceRow {
  std::string_view bytes;
  std::size_t length;  // 0: no well-formed sequence starts there
  char32_t code_point;
  std::size_t ill_formed_length;  // the bytes one U+FFFD stands for
};

TEST(Utf8SequenceAt, TakesWellFormedSequencesOnly) {
  const SequenceRow rows[] = {
      {"A rest", 1, U'A', 0},
      {"\xC3\xA9", 2, U'\u00E9', 0},
      {"\xE2\x82\xAC", 3, U'\u20AC', 0},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600', 0},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF', 0},
      {"", 0, 0, 0},
      {"\x80", 0, 0, 1},                  // a continuation byte alone
      {"\xFF", 0, 0, 1},                  // a byte no sequence holds
      {"\xC0\xAF", 0, 0, 1},              // overlong two-byte form
      {"\xE0\x80\xAF", 0, 0, 1},          // overlong three-byte form
      {"\xF0\x80\x80\xAF", 0, 0, 1},      // overlong four-byte form
      {"\xED\xA0\x80", 0, 0, 1},          // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},      // above U+10FFFF
      {"\xE2\x82", 0, 0, 2},              // cut short
      {"\xC3", 0, 0, 1},                  // cut short after its lead byte
      {"\xF0\x9F\x98", 0, 0, 3},          // cut short one byte before its end
      {"\xE2\x28\xAC", 0, 0, 1},          // a byte that continues nothing
      {"\xE2\x82\x41", 0, 0, 2},          // a sequence broken off by ASCII
      {"\xF4\x8F\xBF\xC3\xA9", 0, 0, 3},  // broken off by the next sequence's lead
  };
  for (const SequenceRow& row : rows) {
    const Utf8Sequence sequence = utf8_sequence_at(row.bytes);
    EXPECT_EQ(sequence.length, row.length) << ::testing::PrintToString(row.bytes);
    if (row.length != 0) {
      EXPECT_EQ(sequence.code_point, row.code_point) << ::testing::PrintToString(row.bytes);
    }
    EXPECT_EQ(sequence.ill_formed_length, row.ill_formed_length)
        << ::testing::PrintToString(row.bytes);
  }
}

TEST(Utf8Sequence, TextIsUtf8OnlyWhenEverySequenceIsWellFormed) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("caf\xC3\xA9 \xF4\x8F\xBF\xBF\x7F"));
  EXPECT_FALSE(is_utf8("caf\xC3"));  // cut short by the end
  EXPECT_FALSE(
      is_utf8("a\xED\xA0\x80"
              "b"));                      // a surrogate amid text
  EXPECT_FALSE(is_utf8("\xC3\xA9\x80"));  // a continuation byte left over
  EXPECT_EQ(utf8_prefix_length("caf\xC3\xA9\x80 rest"), 5U);
  EXPECT_EQ(utf8_prefix_length("\xFF"), 0U);
  EXPECT_EQ(utf8_prefix_length("whole"), 5U);
}

TEST(Utf8Sequence, LossyDecodingReplacesEachIllFormedSubpartWithOneReplacementCharacter) {
  const std::string_view r = "\xEF\xBF\xBD";
  EXPECT_EQ(decode_utf8_lossy("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(decode_utf8_lossy(""), "");
  // A sequence cut short is one subpart; a stray byte and a surrogate's bytes each their own.
  EXPECT_EQ(decode_utf8_lossy("a\xF0\x9F\x98"
                              "b"),
            "a" + std::string(r) + "b");
  EXPECT_EQ(decode_utf8_lossy("\x80\xFF"), std::string(r) + std::string(r));
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80x"),
            std::string(r) + std::string(r) + std::string(r) + "x");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82"), r);
}

}  // namespace
}  // namespace runner
