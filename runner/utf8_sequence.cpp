/*
 * Decodes UTF-8 one sequence at a time. A single decoder judges the bytes at the front of a view;
 * the prefix length, the validity test and the lossy decoding step through longer text by the
 * lengths it reports.
 */
#include "runner/utf8_sequence.hpp"

namespace runner {

Utf8Sequence utf8_sequence_at(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead};
  // The lead byte fixes the length and the range of the second byte, which
  // rules out overlong forms, surrogates and values above U+10FFFF; every
  // later byte is 80..BF.
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    // 80..C1 and F5..FF can start no sequence, so one byte is given up and decoding can resume
    // right after it.
    return {0, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    // The end is tested before the byte is read. The failing byte is not counted, because it may
    // start a sequence itself: E2 82 41 gives 2, leaving 41 to be read as "A".
    if (i == bytes.size() || byte(i) < low || byte(i) > high) return {0, 0, i};
    // Each later byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {length, code_point};
}

std::size_t utf8_prefix_length(std::string_view bytes) {
  std::size_t prefix = 0;
  while (prefix < bytes.size()) {
    const std::size_t length = utf8_sequence_at(bytes.substr(prefix)).length;
    if (length == 0) break;
    prefix += length;
  }
  return prefix;
}

bool is_utf8(std::string_view bytes) {
  return utf8_prefix_length(bytes) == bytes.size();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes);
    if (sequence.length != 0) {
      text.append(bytes.substr(0, sequence.length));
      bytes.remove_prefix(sequence.length);
    } else {
      text += "\xEF\xBF\xBD";  // U+FFFD
      // At least 1 here, since the view is not empty, so the loop always moves on.
      bytes.remove_prefix(sequence.ill_formed_length);
    }
  }
  return text;
}

}  // namespace runner
