// Shrinking: shorter stories played while they still break the same rule of
// the contract, the shortest one kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "scenario/evidence.hpp"
#include "scenario/model.hpp"
#include "scenario/story.hpp"

namespace scenario {

// What one play of a story found.
struct PlayOutcome {
  std::optional<std::size_t> failed_step;  // the first step the model and the tool disagree on
  Disagreement disagreement;               // on that step
  RunOutput output;                        // of that step's run
  std::string choices;                     // the tool's, until then
};

// Plays a story on a fresh home, stopping at its first disagreement.
using PlayStory = std::function<PlayOutcome(const Scenario&)>;

// How long shrinking may go on: the story it has then is the one told.
struct ShrinkBounds {
  std::size_t most_plays = 200;
  std::chrono::steady_clock::duration most_time = std::chrono::seconds(20);
};

// The shortest story found that the model and the tool still disagree on.
struct Shrunk {
  Scenario story;
  PlayOutcome outcome;    // its play
  std::size_t plays = 0;  // the shorter stories played
  bool bounded = false;   // shrinking stopped at its bound
};

// Plays shorter stories than `scenario`, whose play disagreed as `outcome`
// tells, while they still break the same rule: without an agent, without
// runs of steps halving in length down to one, with shorter bodies; again
// while any of these helps, within `bounds`. A story ends at the step it
// fails at. Throws what `play` throws.
Shrunk shrink(const Scenario& scenario, PlayOutcome outcome, const PlayStory& play,
              const ShrinkBounds& bounds);

// Whether every step of the host or of another program concerns an agent
// of the story (a shorter story without an agent drops its steps too), and
// every plant stands alone, only runs of kez until it is taken away, if it is.
bool is_well_formed(const Scenario& scenario);

// The story without its `agent`th agent: its perch and the steps that name
// it. Hooks for its sessions stay, for sessions that no perch names now.
Scenario without_agent(const Scenario& scenario, std::size_t agent);

// The story without `count` steps from `from` (fewer where it ends first).
Scenario without_steps(const Scenario& scenario, std::size_t from, std::size_t count);

// A body's first 24 characters; none when it has no more.
std::optional<std::string> shorter_body(std::string_view body);

}  // namespace scenario
