// The order the selected cases run in and how many times.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "runner/case.hpp"

namespace runner {

struct RoundRules {
  bool shuffle = false;                 // a random order instead of name order
  std::optional<std::uint64_t> seed{};  // the shuffle's seed; none: drawn afresh
  unsigned repeat = 1;                  // rounds of the whole selection, at least 1
  bool until_failure = false;           // no round after one in which a case failed
};

// The orders of successive rounds: `cases` as given, or, with a seed,
// shuffled anew each round by a generator that only the seed drives, so a
// seed replays every round's order.
class RoundOrder {
 public:
  RoundOrder(std::span<const CaseDescriptor* const> cases, std::optional<std::uint64_t> seed);

  std::vector<const CaseDescriptor*> next();

 private:
  std::vector<const CaseDescriptor*> m_cases;
  std::optional<std::mt19937_64> m_generator;
};

// A seed for a shuffle nobody asked to replay, from std::random_device.
std::uint64_t draw_seed();

}  // namespace runner
