// Drawing a story from a seed: 2 to 4 agents, 30 to 60 steps of the kinds
// and weights of one table, and in every story the steps that few draws
// reach (generator.cpp lists them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "scenario/story.hpp"

namespace scenario {

// The fewest and most steps a story is drawn with, before the steps that
// every story holds are added.
constexpr std::size_t k_fewest_steps = 30;
constexpr std::size_t k_most_steps = 60;

// How often a turn draws each kind of step, out of the weights' sum: the
// stories' own by default; other weights for a test that needs a story
// without some kind's random draws.
struct StepWeights {
  std::size_t deliver = 25;
  std::size_t hook_check = 27;
  std::size_t hook_idle = 12;
  std::size_t shared_session = 4;
  std::size_t restart = 7;
  std::size_t spool_row = 14;
  std::size_t inbox_file = 5;
  std::size_t marker_edit = 6;
};

// The story of `seed`: the same on every system and standard library.
Scenario draw_scenario(std::uint64_t seed, const StepWeights& weights = {});

// The story of `seed` drawn from the table that adds failures and files that
// are not what kez expects: things planted at the names kez reads or writes
// (links and FIFOs only where the system makes them), hooks whose host
// closed stdout, ids at the contract's edges.
Scenario draw_scenario_of_surprises(std::uint64_t seed);

// A story of surprises leads with a state that few draws reach: the entry of
// its leads that its seed's residue modulo k_lead_cycle names (each such
// entry, were there more than k_lead_cycle), so that any k_lead_cycle
// stories of a run play every one. The leads are each thing the system can
// plant at each site (after a message for the agent, met by a run of each
// kind) and each kind of step the stories of surprises draw.
constexpr std::size_t k_lead_cycle = 64;

// The seed of the `index`th story a run plays from `case_seed`: the case's
// own seed first, then splitmix64's mix of it and the index, its residue
// modulo k_lead_cycle that of `case_seed + index`, so that a story told with
// its seed is the first story of a run with that seed and any k_lead_cycle
// stories of a run lead with every lead.
std::uint64_t story_seed(std::uint64_t case_seed, std::size_t index);

}  // namespace scenario
