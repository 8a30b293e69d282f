#include "scenario/scenario_case.hpp"

#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "runner/case_context.hpp"
#include "runner/process_transcript.hpp"
#include "scenario/tell.hpp"

namespace scenario {

namespace {

// Hands what was added to `aside` (runs of the transcript, kept homes) to the
// case's own context.
void hand_over(const runner::CaseContext& aside, runner::CaseContext& context) {
  for (const std::string& entry : aside.transcript()) context.add_transcript_entry(entry);
  for (const std::filesystem::path& kept : aside.kept_directories()) {
    context.add_kept_directory(kept);
  }
}

// Runs `body` in a context of its own: the case's settings (with `change`
// applied), seed and name. Its transcript and kept homes go to the case's
// context when `body` throws, and when it returns too if `hand_over_result`.
// Without a case context, runs it as is.
template <typename Body>
auto aside(runner::CaseContext* context, bool hand_over_result, Body&& body,
           const std::function<void(runner::CaseSettings&)>& change = {}) {
  if (context == nullptr) return body();
  runner::CaseSettings settings = context->settings();
  if (change) change(settings);
  runner::CaseContext kept_aside(settings, context->seed(), context->case_name());
  try {
    const runner::CaseContextScope scope(kept_aside);
    auto result = body();
    if (hand_over_result) hand_over(kept_aside, *context);
    return result;
  } catch (...) {
    hand_over(kept_aside, *context);
    throw;
  }
}

// One story's play, with its runs kept aside from the case's report.
struct StoryPlay {
  Scenario story;
  PlayOutcome outcome;
  std::unique_ptr<runner::CaseContext> aside;  // none when the suite runs no case
};

// Plays the story of `seed` with its runs in a context aside, which the
// case's report shows only with --show-output; on a failure to play it, they
// go to the case's own context before the failure is rethrown.
StoryPlay play_aside(std::uint64_t seed, runner::CaseContext* context, const ScenarioCase& kind) {
  StoryPlay played{kind.draw(seed), {}, nullptr};
  if (context != nullptr) {
    played.aside = std::make_unique<runner::CaseContext>(context->settings(), context->seed(),
                                                         context->case_name());
  }
  try {
    std::optional<runner::CaseContextScope> scope;
    if (played.aside) scope.emplace(*played.aside);
    played.outcome = kind.play(played.story, false);
  } catch (...) {
    if (played.aside) hand_over(*played.aside, *context);
    throw;
  }
  return played;
}

// Shrinks the story `found` disagreed in, its plays kept aside, and plays
// the shortest once more in the case's own context with its scene kept, so
// that its transcript holds the runs the story tells. The failure text
// after "the hook chain strayed from its model".
std::string shrink_and_tell(const StoryPlay& found, runner::CaseContext* context,
                            const CaseBudget& budget, const ScenarioCase& kind) {
  const Shrunk shrunk = aside(context, false, [&] {
    return shrink(found.story, found.outcome,
                  [&](const Scenario& story) { return kind.play(story, false); },
                  budget.shrinking);
  });
  const PlayOutcome replayed = kind.play(shrunk.story, true);
  return tell(shrunk, !replayed.failed_step, found.story.steps.size(),
              replay_command(shrunk.story.seed, kind));
}

}  // namespace

ExplorationPlan exploration_plan(std::uint64_t seed, bool soak, const CaseBudget& budget,
                                 const char* fixed_count) {
  ExplorationPlan plan;
  plan.case_seed = seed;
  plan.budget = budget.budget * (soak ? budget.soak_factor : 1);
  plan.least = budget.least;
  plan.threads = budget.threads;
  const char* const count = fixed_count;
  if (count != nullptr && *count != '\0') {
    std::size_t stories = 0;
    const std::string_view text(count);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), stories);
    if (error != std::errc() || end != text.data() + text.size() || stories == 0) {
      throw std::runtime_error(std::string(k_story_count_variable) + "='" + count +
                               "': not a count of stories");
    }
    plan.stories = stories;
  }
  return plan;
}

std::string replay_command(std::uint64_t seed, const ScenarioCase& kind) {
  std::string command =
      "hook_chain --exact " + std::string(kind.name) + " --seed " + std::to_string(seed);
  const runner::CaseContext* const context = runner::current_case_context();
  if (context != nullptr && !context->settings().tool.empty() &&
      context->settings().tool != kind.default_tool) {
    command += " --tool " + runner::shell_word(context->settings().tool);
  }
  return command;
}

std::string explore_case(std::uint64_t seed, bool soak, const CaseBudget& budget,
                         const ScenarioCase& kind) {
  runner::CaseContext* const context = runner::current_case_context();
  std::mutex mutex;  // guards `plays`
  std::map<std::size_t, StoryPlay> plays;
  const Explored explored =
      explore(exploration_plan(seed, soak, budget, std::getenv(k_story_count_variable)),
              [&](std::size_t index, std::uint64_t story) {
        StoryPlay played = play_aside(story, context, kind);
        const bool disagreed = played.outcome.failed_step.has_value();
        if (!disagreed && (context == nullptr || !context->settings().show_output)) {
          played.aside.reset();
        }
        const std::lock_guard lock(mutex);
        plays.emplace(index, std::move(played));
        return disagreed;
      });
  std::string told;
  if (explored.first_disagreement) {
    told = shrink_and_tell(plays.at(*explored.first_disagreement), context, budget, kind);
  }
  if (context == nullptr) return told;
  for (const auto& [index, played] : plays) {
    if (index >= explored.played || !told.empty()) break;
    if (played.aside) hand_over(*played.aside, *context);
    context->add_transcript_entry("model: seed " + std::to_string(played.story.seed) + ", " +
                                  std::to_string(played.story.steps.size()) +
                                  " steps as the model expects; the tool's choices: " +
                                  played.outcome.choices + "\n");
  }
  context->add_transcript_entry(summary(explored, seed) + "\n");
  return told;
}

std::string explore_case_with_run_limit(std::uint64_t seed, bool soak, const CaseBudget& budget,
                                        const ScenarioCase& kind,
                                        std::chrono::seconds run_limit) {
  runner::CaseContext* const context = runner::current_case_context();
  if (context == nullptr || context->settings().timeout) {
    return explore_case(seed, soak, budget, kind);
  }
  return aside(
      context, true, [&] { return explore_case(seed, soak, budget, kind); },
      [&](runner::CaseSettings& settings) { settings.timeout = run_limit; });
}

}  // namespace scenario
