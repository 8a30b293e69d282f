// Names close to one that was mistyped, for a "did you mean" hint.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// The fewest single-byte insertions, deletions, substitutions and swaps of
// two neighbouring bytes (the usual typing slips) that turn `pattern` into
// `text`, or, with `anywhere`, into some substring of `text` (0 when `text`
// contains `pattern`). No byte is edited twice.
std::size_t edit_distance(std::string_view pattern, std::string_view text, bool anywhere);

// The names of `names` nearest to `pattern` by edit_distance, when they are
// within a third of its length (at least 1) of it: those at the smallest
// distance, in byte order, at most `limit`, each once.
std::vector<std::string> closest_names(std::string_view pattern,
                                       std::span<const std::string_view> names, bool anywhere,
                                       std::size_t limit = 3);

}  // namespace runner
