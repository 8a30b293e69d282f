#include "scenario/scenario_case.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "runner/case_context.hpp"
#include "scenario/generator.hpp"

namespace scenario {
namespace {

constexpr std::string_view k_name = "a_scenario_case";

Scenario draw(std::uint64_t seed) { return draw_scenario(seed); }

CaseBudget small_budget() {
  return {std::chrono::milliseconds(0), 6, 100, {50, std::chrono::seconds(20)}, 3};
}

// A tool that strays in every story of more than `longest` steps, at its
// last step: shrinking keeps dropping steps while the story is longer.
PlayOutcome strays_past(const Scenario& story, std::size_t longest) {
  PlayOutcome outcome;
  outcome.choices = "none";
  if (story.steps.size() > longest) {
    outcome.failed_step = story.steps.size() - 1;
    outcome.disagreement = {"a rule", "what the model expected", "what the tool did"};
  }
  return outcome;
}

TEST(ScenarioCase, APlanTakesTheBudgetTheSoakAndTheFixedCount) {
  const ExplorationPlan plan = exploration_plan(5, false, small_budget(), nullptr);
  EXPECT_EQ(plan.case_seed, 5u);
  EXPECT_EQ(plan.least, 6u);
  EXPECT_EQ(plan.threads, 3u);
  EXPECT_FALSE(plan.stories);
  CaseBudget budget = small_budget();
  budget.budget = std::chrono::seconds(2);
  EXPECT_EQ(exploration_plan(5, true, budget, "").budget, std::chrono::seconds(200));
  EXPECT_FALSE(exploration_plan(5, true, budget, "").stories);
  EXPECT_EQ(exploration_plan(5, false, budget, "7").stories, 7u);
}

TEST(ScenarioCase, AStoryCountThatIsNoPositiveNumberIsRefusedByName) {
  for (const char* value : {"0", "x", "3 ", "-1"}) {
    try {
      exploration_plan(5, false, small_budget(), value);
      ADD_FAILURE() << value << " was taken for a count";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("KEZ_SCENARIO_STORIES='") + value + "': not a count of stories");
    }
  }
}

// Every story the tool kept to the model in is named in the transcript, with
// the summary last; nothing is told.
TEST(ScenarioCase, AToolThatKeepsToItsModelIsSummedUpInTheTranscript) {
  const runner::CaseSettings settings;  // the context refers to it
  runner::CaseContext context(settings, 11, k_name);
  const runner::CaseContextScope scope(context);
  const ScenarioCase kind{k_name, &draw,
                          [](const Scenario& story, bool) { return strays_past(story, 1000); },
                          "/bin/kez"};
  EXPECT_EQ(explore_case(11, false, small_budget(), kind), "");
  ASSERT_EQ(context.transcript().size(), 7u);
  EXPECT_EQ(context.transcript().front().rfind("model: seed " + std::to_string(story_seed(11, 0)) +
                                                   ", ",
                                               0),
            0u);
  EXPECT_EQ(context.transcript().back(), "played 6 stories (seeds from 11), 0 disagreements\n");
}

// The first story that strays is shrunk, its shortest form played once more
// with its scene kept, and told with the command that replays it; the plays
// of shrinking stay out of the transcript.
TEST(ScenarioCase, TheFirstStrayingStoryIsShrunkAndToldWithItsReplay) {
  runner::CaseSettings settings;
  settings.tool = "/opt/other kez";
  runner::CaseContext context(settings, 11, k_name);
  const runner::CaseContextScope scope(context);
  std::atomic<int> scenes{0};
  const ScenarioCase kind{k_name, &draw,
                          [&](const Scenario& story, bool keep_scene) {
                            if (keep_scene) ++scenes;
                            runner::current_case_context()->add_transcript_entry("a run\n");
                            return strays_past(story, 3);
                          },
                          "/bin/kez"};
  const std::string told = explore_case(11, false, small_budget(), kind);
  EXPECT_EQ(scenes.load(), 1);
  EXPECT_NE(told.find("hook_chain --exact a_scenario_case --seed " +
                      std::to_string(story_seed(11, 0)) + " --tool '/opt/other kez'"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("what the tool did"), std::string::npos) << told;
  // The last play's run, then the summary: neither the runs of the stories
  // explored nor shrinking's.
  ASSERT_EQ(context.transcript().size(), 2u);
  EXPECT_EQ(context.transcript().front(), "a run\n");
  EXPECT_EQ(context.transcript().back().rfind("played ", 0), 0u);
  EXPECT_NE(context.transcript().back().find(" disagreement"), std::string::npos);
}

TEST(ScenarioCase, ARunLimitHoldsForEveryPlayUnlessOneIsSetAlready) {
  for (const std::optional<std::chrono::seconds> set :
       {std::optional<std::chrono::seconds>(), std::optional(std::chrono::seconds(4))}) {
    runner::CaseSettings settings;
    settings.timeout = set;
    runner::CaseContext context(settings, 11, k_name);
    const runner::CaseContextScope scope(context);
    std::mutex mutex;
    std::set<std::optional<std::chrono::seconds>> limits;
    const ScenarioCase kind{k_name, &draw,
                            [&](const Scenario& story, bool) {
                              const std::lock_guard lock(mutex);
                              limits.insert(runner::current_case_context()->settings().timeout);
                              return strays_past(story, 1000);
                            },
                            "/bin/kez"};
    EXPECT_EQ(explore_case_with_run_limit(11, false, small_budget(), kind, std::chrono::seconds(30)),
              "");
    EXPECT_EQ(limits, std::set{set ? set : std::optional(std::chrono::seconds(30))});
    EXPECT_EQ(context.transcript().back(), "played 6 stories (seeds from 11), 0 disagreements\n");
  }
}

}  // namespace
}  // namespace scenario
