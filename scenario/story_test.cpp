// A hook step's event as its run's stdin holds it, at the edge of the nesting kez reads.
#include "scenario/story.hpp"

#include <gtest/gtest.h>

namespace scenario {
namespace {

// The deepest nesting of `json`, the value itself one level.
std::size_t levels(const nlohmann::ordered_json& json) {
  std::size_t deepest = 0;
  if (json.is_structured()) {
    for (const auto& member : json) deepest = std::max(deepest, levels(member));
  }
  return (json.is_structured() ? 1 : 0) + deepest;
}

Step post_tool_use() {
  Step step;
  step.kind = StepKind::hook_check;
  step.session = "sess-a1";
  step.event = {{"session_id", "sess-a1"}, {"hook_event_name", "PostToolUse"}};
  return step;
}

TEST(EventOnStdin, NestsTheEventExactlyAsDeepAsTheStepSays) {
  Step step = post_tool_use();
  EXPECT_EQ(event_on_stdin(step), step.event);
  EXPECT_EQ(event_name_read(step), "PostToolUse");
  for (const std::size_t deep : {k_most_event_levels, k_most_event_levels + 1}) {
    step.event_levels = deep;
    EXPECT_EQ(levels(event_on_stdin(step)), deep);
    EXPECT_EQ(event_on_stdin(step)["session_id"], "sess-a1");
  }
  EXPECT_EQ(event_name_read(step), "UserPromptSubmit") << "one level over: no event";
  step.event_levels = k_most_event_levels;
  EXPECT_EQ(event_name_read(step), "PostToolUse");
}

}  // namespace
}  // namespace scenario
