#pragma once

#include <algorithm>

namespace reliability {

// The share of the full load that the heavy tests apply, in percent: 100 in a plain build, less
// under sanitizers (set by the RELIABILITY_LOAD_PERCENT cache variable) so that every test
// stays well within its time limit there too.
inline constexpr int k_load_percent = RELIABILITY_LOAD_PERCENT;

// `full` scaled to the build's load, never below `minimum`.
constexpr int scaled(int full, int minimum = 1) {
  return std::max(minimum, full * k_load_percent / 100);
}

}  // namespace reliability
