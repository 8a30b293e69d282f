/*
 * Checks the exact output of both escaping functions, first where they differ and then, row by
 * row, where they must agree.
 */
#include "runner/xml_text.hpp"

#include <gtest/gtest.h>

namespace runner {
namespace {

constexpr std::string_view k_fffd = "\xEF\xBF\xBD";

// The same input goes through both: the double quote, tab and line feed stay as they are in
// content only, while the carriage return becomes a reference in both.
TEST(XmlText, EscapesMarkupAndKeepsWhitespaceThroughNormalisation) {
  EXPECT_EQ(xml_attribute_text("a<b>&\"c'\td\ne\r"), "a&lt;b&gt;&amp;&quot;c'&#9;d&#10;e&#13;");
  EXPECT_EQ(xml_content_text("a<b>&\"c'\td\ne\r"), "a&lt;b&gt;&amp;\"c'\td\ne&#13;");
}

TEST(XmlText, ReplacesWhatXmlCannotCarryAndKeepsValidUtf8) {
  struct Row {
    const char* description;
    std::string input;
    std::string expected;
  };
  const std::string f(k_fffd);
  // The row of C0 controls gives its length, 5, because its leading NUL would otherwise end the
  // string at once.
  const Row rows[] = {
      {"valid two, three and four byte sequences", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x9B",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x9B"},
      {"DEL and C1 controls are allowed", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"C0 controls", std::string("\0\x01\x0B\x0C\x1F", 5), f + f + f + f + f},
      {"a lone continuation byte", "a\x80z", "a" + f + "z"},
      {"a truncated sequence at the end", "a\xE2\x82", "a" + f + f},
      {"an overlong encoding of '/'", "\xC0\xAF", f + f},
      {"an overlong three-byte form", "\xE0\x80\xAF", f + f + f},
      {"a UTF-16 surrogate", "\xED\xA0\x80", f + f + f},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", f + f + f + f + f + f},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", f + f + f + f},
      {"U+FFFD itself stays", f, f},
  };
  // No input here holds markup, a quote or a line break, so one expected text serves both
  // functions.
  for (const Row& row : rows) {
    EXPECT_EQ(xml_content_text(row.input), row.expected) << row.description;
    EXPECT_EQ(xml_attribute_text(row.input), row.expected) << row.description;
  }
}

}  // namespace
}  // namespace runner
