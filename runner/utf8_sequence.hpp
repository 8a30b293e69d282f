// Decoding one UTF-8 sequence, for the reports that show bytes as text.
#pragma once

#include <cstddef>
#include <string_view>

namespace runner {

struct Utf8Sequence {
  std::size_t length = 0;  // 0 when the bytes start no well-formed sequence
  char32_t code_point = 0;
};

// The well-formed UTF-8 sequence at the start of `bytes`: shortest form, no
// surrogate, nothing above U+10FFFF. Length 0 when there is none (also for
// empty `bytes`, or a sequence cut short by their end).
Utf8Sequence utf8_sequence_at(std::string_view bytes);

}  // namespace runner
