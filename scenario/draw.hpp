// The draws of one story, from its seed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace scenario {

// mt19937_64's sequence is fixed by the standard and every draw is taken
// from it by plain arithmetic (no std distribution, whose results differ
// between standard libraries), so a seed draws the same story with any
// standard library, on any system.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : m_engine(seed) {}

  // The engine's next 64 bits.
  std::uint64_t next() { return m_engine(); }
  // A number from 0 to `bound` - 1; `bound` must not be 0.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(m_engine() % bound); }
  // True `chance` times in a hundred.
  bool percent(std::size_t chance) { return below(100) < chance; }
  // One of `items`, as a string.
  template <class Item, std::size_t count>
  std::string pick(const Item (&items)[count]) {
    return std::string(items[below(count)]);
  }
  std::string pick(const std::vector<std::string>& items) { return items[below(items.size())]; }
  // `items` (a vector or an array) in an order drawn, every order alike.
  template <class Items>
  void shuffle(Items& items) {
    for (std::size_t left = std::size(items); left > 1; --left) {
      std::swap(items[left - 1], items[below(left)]);
    }
  }

 private:
  std::mt19937_64 m_engine;
};

}  // namespace scenario
