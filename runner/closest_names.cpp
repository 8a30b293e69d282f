#include "runner/closest_names.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace runner {

std::size_t edit_distance(std::string_view pattern, std::string_view text, bool anywhere) {
  // row[j]: the distance from the pattern's first i bytes to text's first j
  // (anywhere: to the best substring of them that ends at j, which may start
  // anywhere, so the empty pattern costs nothing at every j). Two rows back
  // are kept for a swap of two neighbouring bytes, which costs one edit.
  std::vector<std::size_t> before(text.size() + 1);
  std::vector<std::size_t> previous(text.size() + 1);
  if (!anywhere) std::iota(previous.begin(), previous.end(), std::size_t{0});
  std::vector<std::size_t> row(text.size() + 1);
  for (std::size_t i = 1; i <= pattern.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= text.size(); ++j) {
      row[j] = std::min({previous[j - 1] + (pattern[i - 1] == text[j - 1] ? 0 : 1), previous[j] + 1,
                         row[j - 1] + 1});
      if (i > 1 && j > 1 && pattern[i - 1] == text[j - 2] && pattern[i - 2] == text[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return anywhere ? *std::min_element(previous.begin(), previous.end()) : previous.back();
}

std::vector<std::string> closest_names(std::string_view pattern,
                                       std::span<const std::string_view> names, bool anywhere,
                                       std::size_t limit) {
  const std::size_t within = std::max<std::size_t>(1, pattern.size() / 3);
  std::vector<std::pair<std::size_t, std::string_view>> near;
  for (const std::string_view name : names) {
    const std::size_t distance = edit_distance(pattern, name, anywhere);
    if (distance <= within) near.emplace_back(distance, name);
  }
  std::sort(near.begin(), near.end());
  near.erase(std::unique(near.begin(), near.end()), near.end());
  std::vector<std::string> closest;
  for (const auto& [distance, name] : near) {
    if (closest.size() == limit || distance != near.front().first) break;
    closest.emplace_back(name);
  }
  return closest;
}

}  // namespace runner
