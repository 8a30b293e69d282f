// Exploring: many stories a run, each from a seed derived from the case's,
// played on several threads at once while a budget lasts or until a fixed
// count is reached, and stopped at the first that disagrees.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace scenario {

struct ExplorationPlan {
  std::uint64_t case_seed = 0;
  // Exactly this many stories (fewer only when one disagrees), whatever
  // they take; none: as many as start within `budget`, and `least` at least.
  std::optional<std::size_t> stories;
  std::chrono::steady_clock::duration budget = std::chrono::seconds(2);
  std::size_t threads = 1;  // stories played at once; at least one
  // The stories played however long they take (fewer only when one
  // disagrees), so that a slow or busy machine still plays that many; one
  // at least.
  std::size_t least = 1;
};

// Plays the story of `index` and `seed` and says whether the tool strayed
// from its model in it. Called from several threads at once.
using PlayIndexedStory = std::function<bool(std::size_t index, std::uint64_t seed)>;

struct Explored {
  std::size_t played = 0;         // stories played to their end, 0 to played - 1
  std::size_t disagreements = 0;  // those the tool strayed from its model in
  // The lowest index of those: with a fixed count, the same in every run
  // with the case's seed, as every story below it was played too.
  std::optional<std::size_t> first_disagreement;
};

// Plays stories 0, 1, 2, ... (story_seed of the plan's seed) as `plan`
// says, handing no new story out once one has disagreed. Rethrows the first
// exception a play threw, once every play under way has ended.
Explored explore(const ExplorationPlan& plan, const PlayIndexedStory& play);

// The transcript's summary: "played 37 stories (seeds from 1234567), 0
// disagreements".
std::string summary(const Explored& explored, std::uint64_t case_seed);

}  // namespace scenario
