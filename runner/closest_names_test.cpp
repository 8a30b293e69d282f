#include "runner/closest_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace runner {
namespace {

TEST(EditDistance, CountsTheSlipsBetweenAPatternAndANameOrPartOfIt) {
  struct Row {
    std::string_view pattern;
    std::string_view text;
    bool anywhere;
    std::size_t expected;
  };
  const Row rows[] = {
      {"", "abc", false, 3},
      {"", "abc", true, 0},
      {"kitten", "sitting", false, 3},
      {"alpah", "alpha", false, 1},  // two neighbours swapped
      {"ab", "ba", false, 1},
      {"ca", "abc", false, 3},  // swapped, then an insertion between them: no byte edited twice
      {"alpha", "alpha_beta", false, 5},
      {"alpha", "alpha_beta", true, 0},
      {"beta", "alpha_beta", true, 0},
      {"hook_chek", "hook_check_drains", true, 1},
      {"chekc", "hook_check", true, 1},
      {"drians", "hook_check_drains_pending", true, 1},
      {"xyz", "hook", true, 3},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(edit_distance(row.pattern, row.text, row.anywhere), row.expected)
        << "'" << row.pattern << "' to '" << row.text << "'" << (row.anywhere ? " anywhere" : "");
  }
}

TEST(ClosestNames, NamesTheNearestWithinAThirdOfThePattern) {
  const std::vector<std::string_view> names = {"full_hook_chain",
                                               "hook_check_clears_idle_ready",
                                               "hook_check_drains_pending_message",
                                               "hook_idle_sets_idle_ready",
                                               "abXYef",
                                               "abcdXf"};
  struct Row {
    std::string_view pattern;
    bool anywhere;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"hook_chek_drains", true, 3, {"hook_check_drains_pending_message"}},
      // A tie: every name at the smallest distance, in byte order, up to the limit.
      {"idel", true, 3, {"hook_check_clears_idle_ready", "hook_idle_sets_idle_ready"}},
      {"idel", true, 1, {"hook_check_clears_idle_ready"}},
      // Only the nearest: the one-slip name, not the farther ones.
      {"full_hook_chian", false, 3, {"full_hook_chain"}},
      {"abcdef", false, 3, {"abcdXf"}},  // abXYef is within reach too, but farther
      {"zzzz", true, 3, {}},
      {"hook_check_drains_pending_message_x", false, 3, {"hook_check_drains_pending_message"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(closest_names(row.pattern, names, row.anywhere, row.limit), row.expected)
        << row.pattern;
  }
  // A third of six bytes: two edits reach a name, three do not.
  const std::vector<std::string_view> two_away = {"abXYef"};
  const std::vector<std::string_view> three_away = {"aXYZef"};
  EXPECT_EQ(closest_names("abcdef", two_away, false), std::vector<std::string>{"abXYef"});
  EXPECT_EQ(closest_names("abcdef", three_away, false), std::vector<std::string>{});
}

}  // namespace
}  // namespace runner
