// Decoded here, not by runner/utf8_sequence.hpp: the tool links nothing of the test runner.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kez {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The number of Unicode code points in `text`, which must be valid UTF-8.
std::size_t code_point_count(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD; valid text is returned unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace kez
