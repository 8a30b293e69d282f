/*
 * Checks how an exploration ends: at a fixed count, at a disagreement, at a spent budget or at an
 * exception. The plays are small lambdas whose answer depends at most on the index, so the
 * expected outcome holds however the threads interleave. Lambdas that collect what they saw lock a
 * mutex of their own, since several threads call them at once.
 */
#include "scenario/exploration.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "scenario/generator.hpp"

namespace scenario {
namespace {

TEST(Exploration, AFixedCountPlaysThatManyStoriesEachFromItsSeed) {
  std::mutex mutex;
  std::set<std::uint64_t> seeds;
  const Explored explored =
      explore({42, 25, std::chrono::seconds(0), 4}, [&](std::size_t index, std::uint64_t seed) {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(seed, story_seed(42, index));
        seeds.insert(seed);
        return false;
      });
  EXPECT_EQ(explored.played, 25u);
  EXPECT_EQ(explored.disagreements, 0u);
  EXPECT_FALSE(explored.first_disagreement);
  // A set drops duplicates, so 25 entries mean no two stories shared a seed.
  EXPECT_EQ(seeds.size(), 25u);
  EXPECT_EQ(summary(explored, 42), "played 25 stories (seeds from 42), 0 disagreements");
}

// The first story that disagrees is the lowest index, whichever thread ends
// first, and no story is handed out after it.
TEST(Exploration, StopsAtTheFirstDisagreement) {
  // Repeated because the order in which threads finish varies between rounds.
  for (int round = 0; round < 20; ++round) {
    const Explored explored = explore({7, 100, {}, 4}, [](std::size_t index, std::uint64_t) {
      return index == 5 || index == 6 || index == 9;
    });
    EXPECT_EQ(explored.first_disagreement, 5u);
    // Only 5 is certain to be played: 6 and 9 count only if handed out before a disagreement was
    // recorded.
    EXPECT_GE(explored.disagreements, 1u);
    EXPECT_LT(explored.played, 100u);
  }
}

TEST(Exploration, ABudgetPlaysOneStoryAtLeast) {
  const Explored explored = explore({7, std::nullopt, std::chrono::seconds(0), 1},
                                    [](std::size_t, std::uint64_t) { return false; });
  EXPECT_EQ(explored.played, 1u);
  EXPECT_EQ(summary(explored, 7), "played 1 story (seeds from 7), 0 disagreements");
}

// A spent budget still plays the least count, on every thread, and no more.
TEST(Exploration, ABudgetPlaysItsLeastCountHoweverLongTheyTake) {
  // Each play sleeps 5 ms against a budget of 1 ms, so once a thread has played one story, only
  // `least` lets it take another.
  ExplorationPlan plan{9, std::nullopt, std::chrono::milliseconds(1), 3};
  plan.least = 12;
  std::mutex mutex;
  std::set<std::size_t> indices;
  const Explored explored = explore(plan, [&](std::size_t index, std::uint64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::lock_guard lock(mutex);
    indices.insert(index);
    return false;
  });
  EXPECT_EQ(explored.played, 12u);
  EXPECT_EQ(indices.size(), 12u);
  // Twelve distinct indices with 11 the highest can only be 0 to 11, with no gap.
  EXPECT_EQ(*indices.rbegin(), 11u);
}

TEST(Exploration, APlayThatThrowsEndsTheExploration) {
  EXPECT_THROW(explore({7, 50, {}, 3},
                       [](std::size_t index, std::uint64_t) -> bool {
                         // Nothing before index 2 stops the run, so it is always reached, on
                         // whichever thread.
                         if (index == 2) throw std::runtime_error("home not made");
                         return false;
                       }),
               std::runtime_error);
}

}  // namespace
}  // namespace scenario
