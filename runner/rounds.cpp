#include "runner/rounds.hpp"

#include <algorithm>

namespace runner {

RoundOrder::RoundOrder(std::span<const CaseDescriptor* const> cases,
                       std::optional<std::uint64_t> seed)
    : m_cases(cases.begin(), cases.end()) {
  if (seed) m_generator.emplace(*seed);
}

std::vector<const CaseDescriptor*> RoundOrder::next() {
  std::vector<const CaseDescriptor*> order = m_cases;
  if (m_generator) std::shuffle(order.begin(), order.end(), *m_generator);
  return order;
}

std::uint64_t draw_seed() {
  // 32 bits: enough to tell orders apart, short enough to type back.
  return std::random_device()();
}

}  // namespace runner
