#include "runner/xml_text.hpp"

#include <cstdint>

namespace runner {
namespace {

constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of `text` whose
// code point XML 1.0 allows, or 0 when there is none.
std::size_t allowed_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
  }
  std::size_t length;
  std::uint32_t code_point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  const bool shortest_form =
      (length == 3 && code_point >= 0x800) || (length == 4 && code_point >= 0x10000) || length == 2;
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  const bool non_character = code_point == 0xFFFE || code_point == 0xFFFF;
  if (!shortest_form || surrogate || non_character || code_point > 0x10FFFF) return 0;
  return length;
}

std::string escape(std::string_view text, bool attribute) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = allowed_sequence_length(text);
    if (length == 0) {
      escaped += k_replacement_character;
      text.remove_prefix(1);
      continue;
    }
    if (length > 1) {
      escaped += text.substr(0, length);
      text.remove_prefix(length);
      continue;
    }
    switch (const char c = text.front()) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += attribute ? "&quot;" : "\"";
        break;
      case '\r':
        escaped += "&#13;";
        break;
      case '\n':
        escaped += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        escaped += attribute ? "&#9;" : "\t";
        break;
      default:
        escaped += c;
    }
    text.remove_prefix(1);
  }
  return escaped;
}

}  // namespace

std::string xml_attribute_text(std::string_view text) {
  return escape(text, true);
}

std::string xml_content_text(std::string_view text) {
  return escape(text, false);
}

}  // namespace runner
