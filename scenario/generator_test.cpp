#include "scenario/generator.hpp"

#include <gtest/gtest.h>

#include "scenario/tell.hpp"

namespace scenario {
namespace {

std::string told(const Scenario& story) {
  std::string text;
  for (const Registration& agent : story.agents) text += agent.agent + " " + agent.session + "\n";
  for (const Step& step : story.steps) text += tell_step(step);
  return text;
}

TEST(Generator, ASeedDrawsOneStory) {
  EXPECT_EQ(told(draw_scenario(20)), told(draw_scenario(20)));
  EXPECT_NE(told(draw_scenario(20)), told(draw_scenario(21)));
}

// What few draws reach, every story holds: a session two agents register
// one after the other, a row that expires as it is laid, a deliver with a
// time to live to an agent with a perch, and a PostToolUse whose tool names
// another session.
TEST(Generator, EveryStoryHoldsTheStatesFewDrawsReach) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const Scenario story = draw_scenario(seed);
    bool shared = false, expiring = false, ttl = false, nested = false;
    for (std::size_t index = 0; index < story.steps.size(); ++index) {
      const Step& step = story.steps[index];
      shared |= index > 0 && step.kind == StepKind::restart &&
                story.steps[index - 1].kind == StepKind::restart &&
                story.steps[index - 1].session == step.session &&
                story.steps[index - 1].agent != step.agent;
      expiring |= step.kind == StepKind::spool_row && step.age == RowAge::expiring;
      ttl |= step.kind == StepKind::deliver && step.ttl_seconds && !is_hostile_agent_id(step.agent);
      nested |= step.kind == StepKind::hook_check && step.event.contains("tool_input") &&
                step.event["tool_input"].contains("session_id") &&
                step.event["tool_input"]["session_id"] != step.session;
    }
    EXPECT_TRUE(shared && expiring && ttl && nested)
        << "seed " << seed << ": shared " << shared << ", expiring " << expiring << ", ttl " << ttl
        << ", nested " << nested;
    EXPECT_GE(story.steps.size(), k_fewest_steps) << seed;
    EXPECT_GE(story.agents.size(), 2u) << seed;
    EXPECT_LE(story.agents.size(), 4u) << seed;
    EXPECT_EQ(story.steps.front().event.value("hook_event_name", ""), "SessionStart") << seed;
  }
}

// Drawing takes nothing from the standard library's distributions: the
// same seed tells the same opening on every system.
TEST(Generator, TheDrawsAreTheStandardEngines) {
  const Scenario story = draw_scenario(1);
  ASSERT_FALSE(story.steps.empty());
  EXPECT_EQ(story.agents.size(), 4u);
  EXPECT_EQ(story.steps.size(), 51u);
  EXPECT_EQ(story.steps.front().session, "sess-a1");
}

TEST(Generator, AStorySeedOfIndexZeroIsTheCaseSeed) {
  EXPECT_EQ(story_seed(1234567, 0), 1234567u);
  EXPECT_NE(story_seed(1234567, 1), story_seed(1234567, 2));
  EXPECT_NE(story_seed(1234567, 1), 1234567u);
}

}  // namespace
}  // namespace scenario
