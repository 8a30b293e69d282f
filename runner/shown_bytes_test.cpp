#include "runner/shown_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

using namespace std::string_literals;

TEST(ShownBytes, EscapesWhatAReaderCouldNotSee) {
  struct Row {
    std::string bytes;
    std::string shown;
  };
  const Row rows[] = {
      {"plain text, {\"json\":1}", "plain text, {\"json\":1}"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"back\\slash", "back\\\\slash"},
      {"nul\0bell\a esc\x1b del\x7f"s, "nul\\x00bell\\x07 esc\\x1B del\\x7F"},
      // Well-formed UTF-8 stays, white space that shows as space included.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0|",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0|"},
      // C1 control, zero-width space, right-to-left override, line separator, BOM.
      {"\xC2\x85|\xE2\x80\x8B|\xE2\x80\xAE|\xE2\x80\xA8|\xEF\xBB\xBF",
       "\\u{0085}|\\u{200B}|\\u{202E}|\\u{2028}|\\u{FEFF}"},
      // A stray byte, a truncated sequence, an encoded surrogate, an overlong form.
      {"\xFF|\xE2\x82|\xED\xA0\x80|\xC0\xAF", "\\xFF|\\xE2\\x82|\\xED\\xA0\\x80|\\xC0\\xAF"},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(escape_bytes(row.bytes), row.shown) << ::testing::PrintToString(row.bytes);
  }
}

TEST(ShownBytes, StreamsKeepTheirShapeInTheReport) {
  struct Row {
    std::string bytes;
    std::string block;
  };
  const Row rows[] = {
      {"", "  stdout (0 bytes)\n"},
      {"x", "  stdout (1 byte): x\n"},
      {"kez: no perch\n", "  stdout (14 bytes): kez: no perch\\n\n"},
      {"no line feed at the end", "  stdout (23 bytes): no line feed at the end\n"},
      {"one\ntwo\n", "  stdout (8 bytes):\n    one\\n\n    two\\n\n"},
      {"one\n\nthree", "  stdout (10 bytes):\n    one\\n\n    \\n\n    three\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(show_stream("stdout", row.bytes, "  "), row.block)
        << ::testing::PrintToString(row.bytes);
  }
}

TEST(ShownBytes, LongStreamsAreCutWithTheirSizeStated) {
  const std::string flood(1024 * 1024, 'e');
  EXPECT_EQ(show_stream("stderr", flood, ""),
            "stderr (1048576 bytes, first 4096 shown): " + std::string(4096, 'e') + "\n");

  // A three-byte character across the limit is left out whole, not split.
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(show_stream("stdout", "ab" + euro + "cd", "", 3),
            "stdout (7 bytes, first 2 shown): ab\n");
  EXPECT_EQ(show_stream("stdout", "ab" + euro + "cd", "", 5),
            "stdout (7 bytes, first 5 shown): ab" + euro + "\n");
  // Bytes that are no character are cut where the limit falls.
  EXPECT_EQ(show_stream("stdout", "ab\xFF\xFF\xFF", "", 3),
            "stdout (5 bytes, first 3 shown): ab\\xFF\n");
  // Lines stay lines up to the cut.
  EXPECT_EQ(show_stream("stdout", "one\ntwo\nthree\n", "", 6),
            "stdout (14 bytes, first 6 shown):\n  one\\n\n  tw\n");
}

}  // namespace
}  // namespace runner
