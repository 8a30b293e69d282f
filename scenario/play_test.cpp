// Playing a story on a stage that stands in for a home: a tool that prints
// nothing and changes nothing, unless a test tells it otherwise.
#include "scenario/play.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace scenario {
namespace {

const std::string k_story_home = "/tmp/story-home-1";

Scenario played_story(std::vector<Step> steps) {
  return Scenario{7, {{"agent-a", "sess-a1"}}, std::move(steps)};
}

Step hook_run(StepKind kind, std::string session) {
  Step step;
  step.kind = kind;
  step.session = std::move(session);
  step.event = {{"session_id", step.session},
                {"hook_event_name", kind == StepKind::hook_idle ? "Stop" : "UserPromptSubmit"}};
  return step;
}

Step idle_ready_laid() {
  Step step;
  step.kind = StepKind::marker_edit;
  step.agent = "agent-a";
  step.marker = MarkerEdit::leave_idle_ready;
  return step;
}

// A home of agent-a, and a tool whose runs `on_run` plays (by default: it
// prints nothing and changes nothing). Counts what the play asked of it.
class FakeStage final : public Stage {
 public:
  Tree tree{{".zeb", "directory"},
            {".zeb/kezery", "directory"},
            {".zeb/kezery/agent-a", "directory"},
            {".zeb/kezery/agent-a/inbox", "directory"},
            {".zeb/kezery/agent-a/info.json", "{\"session_id\":\"sess-a1\"}"},
            {".zeb/kezery/agent-a/ready", ""},
            {"user-home", "directory"}};
  std::function<RunOutput(const Step&, Tree&)> on_run = [](const Step&, Tree&) {
    return RunOutput{};
  };
  int snapshots = 0;
  int runs = 0;
  int laid = 0;

  Tree snapshot() override {
    ++snapshots;
    return tree;
  }
  RunOutput run(const Step& step) override {
    ++runs;
    return on_run(step, tree);
  }
  void lay_out(const Step& step, ContractModel& model) override {
    ++laid;
    tree[".zeb/kezery/agent-a/.idle-ready"] = "";
    model.edit_marker(step);
  }
  std::vector<StoredRow> rows(const std::string&) override { return {}; }
  std::string home_text() const override { return k_story_home; }
};

TEST(PlayStory, ASoundToolPlaysEveryStepAndTheTreeIsReadOnceARunWhereNothingElseChangedIt) {
  FakeStage stage;
  stage.on_run = [](const Step&, Tree&) { return RunOutput{"", "kez: no perch\n", 0}; };
  // Hooks of a session that no perch names: the model reads no spool for them.
  const Scenario story = played_story({hook_run(StepKind::hook_check, "sess-x"),
                                       hook_run(StepKind::hook_check, "sess-x"), idle_ready_laid(),
                                       hook_run(StepKind::hook_idle, "sess-x")});
  const PlayOutcome outcome = play_story(story, stage);
  EXPECT_FALSE(outcome.failed_step)
      << outcome.disagreement.rule << ": " << outcome.disagreement.got;
  EXPECT_EQ(stage.runs, 3);
  EXPECT_EQ(stage.laid, 1);
  // Before and after the first run; after the second (its tree before is the
  // first's after); before and after the third, the marker laid between.
  EXPECT_EQ(stage.snapshots, 5);
}

TEST(PlayStory, TheFirstDisagreementEndsThePlayAndItsOutputNamesTheHomeAsHome) {
  FakeStage stage;
  stage.on_run = [](const Step&, Tree& tree) {
    tree[".zeb/kezery/agent-a/.idle-ready"] = "";
    return RunOutput{
        "", "cannot write " + k_story_home + "/.zeb/kezery/agent-a/x and " + k_story_home + "\n",
        1};
  };
  const Scenario story = played_story({idle_ready_laid(), hook_run(StepKind::hook_idle, "sess-a1"),
                                       hook_run(StepKind::hook_idle, "sess-a1")});
  const PlayOutcome outcome = play_story(story, stage);
  ASSERT_TRUE(outcome.failed_step);
  EXPECT_EQ(*outcome.failed_step, 1U);
  EXPECT_EQ(outcome.disagreement.rule, "hooks exit 0");
  EXPECT_EQ(outcome.output.err, "cannot write $HOME/.zeb/kezery/agent-a/x and $HOME\n");
  EXPECT_EQ(outcome.output.exit_code, 1);
  EXPECT_EQ(stage.runs, 1);
}

TEST(PlayStory, ARunThatOutlastsItsLimitIsADisagreementAndAnyOtherFailureIsThrown) {
  FakeStage stage;
  stage.on_run = [](const Step&, Tree&) -> RunOutput {
    throw RunOutlasted("kez hook-check did not exit within 30 s");
  };
  const Scenario story = played_story(
      {hook_run(StepKind::hook_check, "sess-a1"), hook_run(StepKind::hook_check, "sess-a1")});
  const PlayOutcome outcome = play_story(story, stage);
  ASSERT_TRUE(outcome.failed_step);
  EXPECT_EQ(*outcome.failed_step, 0U);
  EXPECT_EQ(outcome.disagreement.rule, "a run ends");
  EXPECT_EQ(outcome.disagreement.got, "kez hook-check did not exit within 30 s");
  EXPECT_EQ(stage.runs, 1);

  FakeStage broken;
  broken.on_run = [](const Step&, Tree&) -> RunOutput {
    throw std::runtime_error("spawn kez: No such file or directory");
  };
  EXPECT_THROW(play_story(story, broken), std::runtime_error);
}

}  // namespace
}  // namespace scenario
