/*
 * Carries one ContractModel through the story: steps of the host or other programs reach it
 * through the stage, while runs of the tool are bracketed by two snapshots and judged. Both early
 * exits set failed_step, so an outcome without one means that every step was played.
 */
#include "scenario/play.hpp"

#include <cstddef>
#include <utility>

namespace scenario {
namespace {

// `told` without the home's path, which the next play of the story does not share.
RunOutput without_home(RunOutput told, const std::string& home) {
  // An empty string is found at every position, so the loop below would insert without end.
  if (home.empty()) return told;
  for (std::string* text : {&told.out, &told.err}) {
    for (std::size_t at = text->find(home); at != std::string::npos; at = text->find(home, at)) {
      text->replace(at, home.size(), "$HOME");
    }
  }
  return told;
}

}  // namespace

PlayOutcome play_story(const Scenario& story, Stage& stage) {
  ContractModel model(story.agents);
  bool spool_read = false;
  const auto rows = [&](const std::string& agent) {
    spool_read = true;
    return stage.rows(agent);
  };
  PlayOutcome outcome;
  // The tree as the next run finds it, while `before_is_current`.
  Tree before;
  bool before_is_current = false;
  for (std::size_t index = 0; index < story.steps.size(); ++index) {
    const Step& step = story.steps[index];
    if (!runs_the_tool(step.kind)) {
      stage.lay_out(step, model);
      before_is_current = false;
      continue;
    }
    if (!before_is_current) before = stage.snapshot();
    RunOutput output;
    try {
      output = stage.run(step);
    } catch (const RunOutlasted& hang) {
      // The run threw before returning, so there is no output to keep and nothing for the model to
      // judge.
      outcome.failed_step = index;
      outcome.disagreement = {"a run ends",
                              "the run should end within its time limit: kez never waits on a "
                              "file that is not what it expects",
                              hang.what()};
      break;
    }
    Tree after = stage.snapshot();
    // Reset only now because `after` is already taken: a spool read while judging may leave it
    // stale, and the next run then needs a fresh snapshot.
    spool_read = false;
    if (Verdict verdict = model.judge(step, RunEvidence{output, before, after, rows})) {
      outcome.failed_step = index;
      outcome.disagreement = std::move(*verdict);
      outcome.output = without_home(std::move(output), stage.home_text());
      break;
    }
    before = std::move(after);
    before_is_current = !spool_read;
  }
  outcome.choices = model.choices();
  return outcome;
}

}  // namespace scenario
