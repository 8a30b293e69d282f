// A scenario case from its seed to its verdict: the stories a run plays
// (a budget, a least count, or the count KEZ_SCENARIO_STORIES fixes), each
// story's runs kept aside from the case's transcript unless --show-output
// asks for them, the first disagreement shrunk and told with the command
// that replays it, and the summary line. Playing a story on a real home is
// the suite's: it hands that in as a function.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "scenario/exploration.hpp"
#include "scenario/shrink.hpp"
#include "scenario/story.hpp"

namespace scenario {

// Set to a count, the stories a run plays, whatever they take: for tests
// that run the suite again and again and need a verdict that does not
// depend on the machine's speed.
inline constexpr const char* k_story_count_variable = "KEZ_SCENARIO_STORIES";

// How much a case explores and shrinks.
struct CaseBudget {
  std::chrono::steady_clock::duration budget;  // while new stories may start
  std::size_t least = 1;                       // stories played however long they take
  int soak_factor = 100;                       // the soak's budget, in budgets
  ShrinkBounds shrinking;
  std::size_t threads = 1;  // stories played at once
};

// A scenario case as the suite plays it.
struct ScenarioCase {
  std::string_view name;  // the case's name, as `--exact` takes it
  Scenario (*draw)(std::uint64_t seed);
  // Plays a story on a fresh home, in the calling thread's case context;
  // with `keep_scene`, the home is kept as the case's scene (for
  // --keep-failed) rather than removed. Throws what laying it out throws.
  std::function<PlayOutcome(const Scenario& story, bool keep_scene)> play;
  // The tool the suite drives by default: a replay command names --tool
  // only for another one.
  std::string default_tool;
};

// The stories a run plays: as `budget` says (times its soak factor for a
// soak), or the count `fixed_count` (KEZ_SCENARIO_STORIES's value, null or
// empty when unset) fixes. Throws std::runtime_error when it holds no
// positive count.
ExplorationPlan exploration_plan(std::uint64_t seed, bool soak, const CaseBudget& budget,
                                 const char* fixed_count);

// The command that plays the story of `seed` again, and shrinks it the same
// way (with --tool when the case context drives another tool).
std::string replay_command(std::uint64_t seed, const ScenarioCase& kind);

// Plays the stories of `seed` as exploration_plan says and, should one
// disagree, shrinks the first that did and plays the shortest once more
// with its scene kept. Returns the failure text after "the hook chain
// strayed from its model", empty when the tool kept to its model in every
// story. The case's transcript says how many stories were played and, when
// all kept to the model, each one's seed, length and the tool's choices;
// with --show-output, the runs of each, story by story. Throws what a play
// throws, with that play's runs in the transcript.
std::string explore_case(std::uint64_t seed, bool soak, const CaseBudget& budget,
                         const ScenarioCase& kind);

// Explores as explore_case does with every run of the tool limited to
// `run_limit` (unless --timeout set a limit already): a play that meets a
// run outlasting it tells it as a disagreement.
std::string explore_case_with_run_limit(std::uint64_t seed, bool soak, const CaseBudget& budget,
                                        const ScenarioCase& kind,
                                        std::chrono::seconds run_limit);

}  // namespace scenario
