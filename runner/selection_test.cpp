/*
 * Runs select_cases over one fixed table of seven cases, one of them ignored, and compares the
 * names in the resulting lists with literal lists. The first test takes default rules and looks at
 * all three lists; the second varies filters and skips and looks at the listed cases; the third
 * holds the filters still and varies the ignored mode. Expected lists are in name order, so they
 * also check the sorting.
 */
#include "runner/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/test_support.hpp"

namespace runner {
namespace {

void nothing() {}

using testing::make_case;
using testing::make_ignored;

// Deliberately out of order, with a name that is a prefix of another and one
// that sorts differently by bytes than by a locale ("Z" < "a" < "\xC3").
constexpr CaseDescriptor k_cases[] = {
    make_case("hook_idle_sets_idle_ready", nothing),
    make_case("hook_check_drains_pending_message", nothing),
    make_case("\xC3\xA9tat", nothing),
    make_case("Zulu", nothing),
    make_case("hook_check", nothing),
    make_ignored("hook_check_slow", nothing, "takes minutes"),
    make_case("full_hook_chain", nothing),
};

// Copies the names out in list order without sorting them, so a comparison through this helper
// fails on a wrong order as well as on a wrong set.
std::vector<std::string> names(const std::vector<const CaseDescriptor*>& descriptors) {
  std::vector<std::string> result;
  for (const CaseDescriptor* descriptor : descriptors) result.emplace_back(descriptor->name);
  return result;
}

TEST(Selection, OrdersCasesByTheBytesOfTheirNames) {
  // Empty rules select every case and leave ignored ones out, so the ignored case moves to its own
  // list yet keeps its sorted place in listed, between the "drains" and "idle" names.
  const Selection selection = select_cases(k_cases, {});
  EXPECT_EQ(names(selection.to_run),
            (std::vector<std::string>{"Zulu", "full_hook_chain", "hook_check",
                                      "hook_check_drains_pending_message",
                                      "hook_idle_sets_idle_ready", "\xC3\xA9tat"}));
  EXPECT_EQ(names(selection.left_out_ignored), (std::vector<std::string>{"hook_check_slow"}));
  EXPECT_EQ(names(selection.listed),
            (std::vector<std::string>{"Zulu", "full_hook_chain", "hook_check",
                                      "hook_check_drains_pending_message", "hook_check_slow",
                                      "hook_idle_sets_idle_ready", "\xC3\xA9tat"}));
}

TEST(Selection, FiltersAndSkipsPickCasesByName) {
  struct Row {
    const char* description;
    SelectionRules rules;
    std::vector<std::string> listed;
  };
  const Row rows[] = {
      {"substring", {.filters = {"drains"}}, {"hook_check_drains_pending_message"}},
      {"several filters, any matches",
       {.filters = {"idle_ready", "Zu"}},
       {"Zulu", "hook_idle_sets_idle_ready"}},
      {"exact takes the whole name only",
       {.filters = {"hook_check"}, .exact = true},
       {"hook_check"}},
      {"exact with no whole-name match", {.filters = {"hook"}, .exact = true}, {}},
      {"skip by substring",
       {.filters = {"hook_check"}, .skips = {"drains", "slow"}},
       {"hook_check"}},
      {"an exact skip removes the exact filter's match",
       {.filters = {"hook_check"}, .skips = {"hook_check"}, .exact = true},
       {}},
      {"exact skip",
       {.skips = {"hook_check", "Zulu", "full_hook_chain", "\xC3\xA9tat", "hook_check_slow"},
        .exact = true},
       {"hook_check_drains_pending_message", "hook_idle_sets_idle_ready"}},
  };
  for (const Row& row : rows) {
    // Compares listed rather than to_run, so the ignored hook_check_slow counts as a match too.
    // The filter "hook_check" takes three names, for instance, and it needs both skips, "drains"
    // and "slow", to get down to one.
    EXPECT_EQ(names(select_cases(k_cases, row.rules).listed), row.listed) << row.description;
  }
}

TEST(Selection, IgnoredModesDecideWhatRunsAndWhatIsLeftOut) {
  struct Row {
    IgnoredMode mode;
    std::vector<std::string> to_run;
    std::vector<std::string> left_out;
  };
  const Row rows[] = {
      {IgnoredMode::leave_out, {"hook_check"}, {"hook_check_slow"}},
      {IgnoredMode::only, {"hook_check_slow"}, {}},
      {IgnoredMode::include, {"hook_check", "hook_check_slow"}, {}},
  };
  for (const Row& row : rows) {
    // The filter and the skip leave one ordinary and one ignored case, the smallest set on which
    // the three modes differ. With only, the ordinary case is in neither list.
    const Selection selection = select_cases(
        k_cases, {.filters = {"hook_check"}, .skips = {"drains"}, .ignored = row.mode});
    EXPECT_EQ(names(selection.to_run), row.to_run) << static_cast<int>(row.mode);
    EXPECT_EQ(names(selection.left_out_ignored), row.left_out) << static_cast<int>(row.mode);
  }
}

}  // namespace
}  // namespace runner
