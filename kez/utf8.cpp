/*
 * Checks, counts and repairs UTF-8 without decoding it to code points. Checking and repairing both
 * walk the text by sequence_length, where 0 marks an ill-formed start.
 */
#include "utf8.hpp"

namespace kez {

namespace {

// Length of the well-formed sequence at the start of `text`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view text) {
  // Plain char may be signed, and 0xC3 would then compare as a negative number.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Needs at least one byte; both callers stop once the text is empty.
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // Has to come before byte(1) is read, as a truncated sequence may end right after its lead.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Counts every byte that is not a 10xxxxxx tail, so the two bytes C3 A9 count once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string result;
  // Each replaced byte grows by two, so the spare 8 cover four replacements before the string must
  // grow.
  result.reserve(text.size() + 8);
  while (!text.empty()) {
    std::size_t length = sequence_length(text);
    if (length == 0) {
      result.append("\xEF\xBF\xBD");
      // Skips a single byte, so the surrogate ED A0 80 becomes three replacement characters.
      length = 1;
    } else {
      result.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace kez
