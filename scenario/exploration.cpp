/*
 * Plays numbered stories on several threads and gathers one result. Each worker takes the next
 * index under a shared mutex, plays it unlocked, then locks again to record how it went. A
 * disagreement or an exception stops further handing out, but stories already under way still
 * finish and count.
 */
#include "scenario/exploration.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "runner/joining_thread.hpp"
#include "scenario/generator.hpp"

namespace scenario {

Explored explore(const ExplorationPlan& plan, const PlayIndexedStory& play) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point ends_at = Clock::now() + plan.budget;
  std::mutex mutex;  // guards what follows
  std::size_t next = 0;
  std::size_t finished = 0;
  Explored explored;
  std::exception_ptr failure;
  const auto take = [&]() -> std::optional<std::size_t> {
    const std::lock_guard lock(mutex);
    // A fixed count ignores the clock. Otherwise the least count comes first, and a `least` of 0
    // still gives one story.
    const bool more = plan.stories ? next < *plan.stories
                                    : next < std::max<std::size_t>(plan.least, 1) ||
                                          Clock::now() < ends_at;
    if (!more || explored.first_disagreement || failure) return std::nullopt;
    return next++;
  };
  const auto work = [&] {
    while (const std::optional<std::size_t> index = take()) {
      bool disagreed = false;
      try {
        disagreed = play(*index, story_seed(plan.case_seed, *index));
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        // A story that threw is not counted as played.
        continue;
      }
      const std::lock_guard lock(mutex);
      ++finished;
      if (!disagreed) continue;
      ++explored.disagreements;
      // Threads may end out of order: if 6 is recorded before 5, the minimum still settles on 5.
      explored.first_disagreement = std::min(explored.first_disagreement.value_or(*index), *index);
    }
  };
  {
    std::vector<runner::JoiningThread> workers;
    // Starts at 1 because the calling thread works too: 4 threads spawn 3.
    for (std::size_t thread = 1; thread < std::max<std::size_t>(plan.threads, 1); ++thread) {
      workers.emplace_back(work);
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
  explored.played = finished;
  return explored;
}

std::string summary(const Explored& explored, std::uint64_t case_seed) {
  return "played " + std::to_string(explored.played) +
         (explored.played == 1 ? " story" : " stories") + " (seeds from " +
         std::to_string(case_seed) + "), " + std::to_string(explored.disagreements) +
         (explored.disagreements == 1 ? " disagreement" : " disagreements");
}

}  // namespace scenario
