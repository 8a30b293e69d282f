// Decoding one UTF-8 sequence, for the reports that show bytes as text and
// for the hook-chain suite's lossy reading of a tool's output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

struct Utf8Sequence {
  std::size_t length = 0;  // 0 when the bytes start no well-formed sequence
  char32_t code_point = 0;
  // When `length` is 0 and the bytes are not empty: how many of them (1 to 3)
  // the ill-formed sequence at their start takes, its maximal subpart, which
  // a lossy decoder replaces with one U+FFFD, as the Unicode standard
  // recommends. 0 otherwise.
  std::size_t ill_formed_length = 0;
};

// The well-formed UTF-8 sequence at the start of `bytes`: shortest form, no
// surrogate, nothing above U+10FFFF. Length 0 when there is none (also for
// empty `bytes`, or a sequence cut short by their end).
Utf8Sequence utf8_sequence_at(std::string_view bytes);

// How many of `bytes`, from their start, are well-formed UTF-8 sequences:
// where the first ill-formed one begins, or all of them.
std::size_t utf8_prefix_length(std::string_view bytes);

// Whether `bytes` are UTF-8 throughout: well-formed sequences only.
bool is_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8, each ill-formed sequence's maximal subpart replaced with one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace runner
