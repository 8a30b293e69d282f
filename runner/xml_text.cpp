/*
 * Walks arbitrary bytes one UTF-8 sequence at a time and copies, escapes or replaces each. Both
 * public functions run the same loop; a flag adds the escapes that only attribute values need.
 * Every pass removes at least one byte, so the loop ends on any input.
 */
#include "runner/xml_text.hpp"

#include "runner/utf8_sequence.hpp"

namespace runner {
namespace {

constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the well-formed UTF-8 sequence at the start of `text` whose
// code point XML 1.0 allows, or 0 when there is none.
std::size_t allowed_sequence_length(std::string_view text) {
  const Utf8Sequence sequence = utf8_sequence_at(text);
  const char32_t c = sequence.code_point;
  if (sequence.length == 0) return 0;
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return 0;
  // Surrogates need no test here, as utf8_sequence_at already refuses them.
  if (c == 0xFFFE || c == 0xFFFF) return 0;
  return sequence.length;
}

std::string escape(std::string_view text, bool attribute) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = allowed_sequence_length(text);
    if (length == 0) {
      escaped += k_replacement_character;
      // Only one byte goes, so the rest is judged afresh: U+FFFE, EF BF BE, gives three
      // replacement characters, because BF and BE then stand as lone continuation bytes.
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
