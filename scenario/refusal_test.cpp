// The refusal line for a body that XML cannot hold, as kez/README.md words it.
#include "scenario/refusal.hpp"

#include <gtest/gtest.h>

namespace scenario {
namespace {

struct RefusalRow {
  std::string body;
  std::optional<std::string> line;
};

TEST(ForbiddenCharacterRefusal, NamesTheFirstOneWithItsCharacterLineAndColumnInCodePoints) {
  const std::string control =
      ": a body may hold no control character but tab, line feed and "
      "carriage return";
  const std::string noncharacter = ", which XML cannot hold and the agent's host refuses";
  using namespace std::string_literals;
  const RefusalRow rows[] = {
      // The README's own examples.
      {"abcde\nxy\x07",
       "kez: message body holds the control character U+0007 at character 9 "
       "(line 2, column 3)" +
           control},
      {"a\nbc\xEF\xBF\xBF",
       "kez: message body holds the noncharacter U+FFFF at character 5 "
       "(line 2, column 3)" +
           noncharacter},
      // Code points, not bytes: two letters of two bytes each before it.
      {"caf\xC3\xA9 \xC3\xB1\x1B",
       "kez: message body holds the control character U+001B at "
       "character 7 (line 1, column 7)" +
           control},
      // A NUL, and a carriage return that counts as a column, not a line.
      {"a\r\n\rb\0c"s,
       "kez: message body holds the control character U+0000 at character 6 "
       "(line 2, column 3)" +
           control},
      // The first of two; U+FFFE before a control character.
      {"\xEF\xBF\xBE\x01",
       "kez: message body holds the noncharacter U+FFFE at character 1 "
       "(line 1, column 1)" +
           noncharacter},
      // Tab, line feed, carriage return and U+FFFD are no reason.
      {"\t\n\r\xEF\xBF\xBD", std::nullopt},
      {"", std::nullopt},
  };
  for (const RefusalRow& row : rows) {
    EXPECT_EQ(forbidden_character_refusal(row.body), row.line)
        << ::testing::PrintToString(row.body);
  }
}

}  // namespace
}  // namespace scenario
