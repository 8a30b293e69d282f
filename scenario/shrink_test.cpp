/*
 * Drives shrink() with stand-alone play functions instead of a real tool, so what a story breaks
 * depends only on its agents and steps. Each shrinking test plants one bad deliver in a drawn
 * story, plays it once for the starting outcome, and passes story, outcome and player to shrink().
 * The remaining tests call the helpers without_agent(), is_well_formed() and shorter_body()
 * directly on small inputs.
 */
#include "scenario/shrink.hpp"

#include <gtest/gtest.h>

#include "scenario/generator.hpp"

namespace scenario {
namespace {

// A tool that strays at the first deliver of a body holding "bad" to
// agent-a while agent.b has a perch: the shortest story is that deliver alone,
// with both agents and the body cut short.
PlayOutcome strays_at_bad(const Scenario& story) {
  PlayOutcome outcome;
  // Read from the agents, not the steps: a candidate that loses agent.b stops disagreeing, so
  // shrinking has to keep both agents.
  const bool b_present =
      std::any_of(story.agents.begin(), story.agents.end(),
                  [](const Registration& agent) { return agent.agent == "agent.b"; });
  for (std::size_t index = 0; index < story.steps.size(); ++index) {
    const Step& step = story.steps[index];
    if (b_present && step.kind == StepKind::deliver && step.agent == "agent-a" &&
        step.body.find("bad") != std::string::npos) {
      outcome.failed_step = index;
      outcome.disagreement = {"deliver queues", "queue it", "refused"};
      return outcome;
    }
  }
  return outcome;
}

// The drawn story must have at least 20 steps, or the insert position lies past its end. The new
// step relies on Step's default kind, deliver.
Scenario story_with_bad_step() {
  Scenario story = draw_scenario(3);
  Step bad;
  bad.agent = "agent-a";
  bad.sender = "sender-1";
  bad.body = "a bad body, long enough to be cut short by shrinking";
  story.steps.insert(story.steps.begin() + 20, bad);
  return story;
}

TEST(Shrink, KeepsTheShortestStoryThatBreaksTheSameRule) {
  const Scenario story = story_with_bad_step();
  const PlayOutcome outcome = strays_at_bad(story);
  ASSERT_TRUE(outcome.failed_step);
  const Shrunk shrunk = shrink(story, outcome, strays_at_bad, {});
  ASSERT_EQ(shrunk.story.steps.size(), 1u);
  // The first 24 characters end with the space after "enough" and still hold "bad", so the cut
  // body goes on failing.
  EXPECT_EQ(shrunk.story.steps[0].body, "a bad body, long enough ");
  EXPECT_EQ(shrunk.story.agents.size(), 2u);
  EXPECT_EQ(shrunk.outcome.disagreement.rule, "deliver queues");
  EXPECT_FALSE(shrunk.bounded);
  EXPECT_GT(shrunk.plays, 0u);
}

// A shorter story that breaks another rule is not the same fault.
TEST(Shrink, IgnoresStoriesThatBreakAnotherRule) {
  const Scenario story = story_with_bad_step();
  const auto other_rule = [](const Scenario& candidate) {
    PlayOutcome outcome = strays_at_bad(candidate);
    // The candidate still fails, but under another rule, so a shrinker that looked only at
    // failed_step would go below 10 steps.
    if (candidate.steps.size() < 10) outcome.disagreement.rule = "hooks exit 0";
    return outcome;
  };
  const Shrunk shrunk = shrink(story, strays_at_bad(story), other_rule, {});
  EXPECT_GE(shrunk.story.steps.size(), 10u);
  EXPECT_EQ(shrunk.outcome.disagreement.rule, "deliver queues");
}

TEST(Shrink, StopsAtItsBound) {
  const Scenario story = story_with_bad_step();
  // Three plays are used up long before an hour is, so the play count is the bound that stops it.
  const Shrunk shrunk =
      shrink(story, strays_at_bad(story), strays_at_bad, {3, std::chrono::hours(1)});
  EXPECT_TRUE(shrunk.bounded);
  EXPECT_EQ(shrunk.plays, 3u);
  EXPECT_TRUE(strays_at_bad(shrunk.story).failed_step);
}

TEST(Shrink, DropsAnAgentWithTheStepsThatConcernIt) {
  Scenario story{1, {{"agent-a", "sess-a1"}, {"agent.b", "sess-b1"}}, {}};
  Step restart;
  restart.kind = StepKind::restart;
  restart.agent = "agent.b";
  Step idle;
  idle.kind = StepKind::hook_idle;
  idle.session = "sess-b1";
  story.steps = {restart, idle};
  // Index 1 is agent.b. The restart names it and goes; the idle hook has only a session and stays.
  const Scenario shorter = without_agent(story, 1);
  ASSERT_EQ(shorter.agents.size(), 1u);
  ASSERT_EQ(shorter.steps.size(), 1u);
  EXPECT_EQ(shorter.steps[0].kind, StepKind::hook_idle);
  EXPECT_TRUE(is_well_formed(shorter));
  EXPECT_FALSE(is_well_formed({1, {}, {restart}}));
}

TEST(Shrink, CutsABodyAtACharacter) {
  EXPECT_EQ(shorter_body(std::string(24, 'x')), std::nullopt);
  // In UTF-8 this is 26 bytes but 25 characters; a cut at byte 24 would split the two-byte letter.
  EXPECT_EQ(shorter_body(std::string(23, 'x') + "\u00e9!"), std::string(23, 'x') + "\u00e9");
}

}  // namespace
}  // namespace scenario
