/*
 * Turns raw bytes into report text in two layers. escape_bytes walks the input one UTF-8 sequence
 * at a time and picks an escape for each; show_stream first cuts the stream to its limit, then
 * lays the rest out on one line or several and escapes each piece. Cutting comes before escaping,
 * so limits and counts refer to raw bytes, not to the longer escaped text.
 */
#include "runner/shown_bytes.hpp"

#include <cstdio>

#include "runner/utf8_sequence.hpp"

namespace runner {
namespace {

// Characters that print nothing visible or move text around: C1 controls and
// the format characters a reader could not otherwise see.
bool is_invisible(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The unsigned parameter matters: a negative char would be widened with its sign and print more
// than two digits.
void append_hex_byte(std::string& text, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  text += escaped;
}

void append_code_point(std::string& text, char32_t code_point) {
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(code_point));
  text += escaped;
}

// How many of the first `limit` bytes can be shown without splitting a
// well-formed sequence that starts before `limit` and ends after it.
std::size_t cut_point(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  // A UTF-8 sequence has at most four bytes, so one that crosses the limit starts at most three
  // bytes before it. With "ab", a three-byte character and limit 3, one step back finds length 3 >
  // 1 and the cut moves to 2; with limit 5, three steps back find length 3, which just fits, and
  // the cut stays.
  for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
    const std::size_t start = limit - back;
    const Utf8Sequence sequence = utf8_sequence_at(bytes.substr(start));
    if (sequence.length > back) return start;
    if (sequence.length != 0) break;
  }
  return limit;
}

std::string byte_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace

std::string escape_bytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes);
    if (sequence.length == 0) {
      append_hex_byte(text, static_cast<unsigned char>(bytes.front()));
      // Drops a single byte and decodes again from the next, so a valid character right after a
      // stray byte is still shown.
      bytes.remove_prefix(1);
      continue;
    }
    const char32_t c = sequence.code_point;
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      append_hex_byte(text, static_cast<unsigned char>(c));
    } else if (is_invisible(c)) {
      append_code_point(text, c);
    } else {
      text += bytes.substr(0, sequence.length);
    }
    bytes.remove_prefix(sequence.length);
  }
  return text;
}

std::string show_stream(std::string_view label, std::string_view bytes, std::string_view indent,
                        std::size_t limit) {
  std::string block(indent);
  block += label;
  block += " (" + byte_count(bytes.size());
  const std::string_view shown = bytes.substr(0, cut_point(bytes, limit));
  if (shown.size() < bytes.size()) block += ", first " + std::to_string(shown.size()) + " shown";
  block += ")";
  // Also reached when the cut leaves nothing of a stream that has bytes.
  if (shown.empty()) return block + "\n";

  const std::size_t first_line_feed = shown.find('\n');
  // Judged on the shown part alone, so a longer stream cut just after its first line feed still
  // takes the one-line form.
  if (first_line_feed == std::string_view::npos || first_line_feed + 1 == shown.size()) {
    return block + ": " + escape_bytes(shown) + "\n";
  }
  block += ":\n";
  std::string_view rest = shown;
  while (!rest.empty()) {
    const std::size_t line_feed = rest.find('\n');
    // Counting the line feed in makes each piece at least one byte long, so the loop ends, and a
    // final line feed adds no empty line.
    const std::size_t length = line_feed == std::string_view::npos ? rest.size() : line_feed + 1;
    block += indent;
    block += "  ";
    block += escape_bytes(rest.substr(0, length));
    block += '\n';
    rest.remove_prefix(length);
  }
  return block;
}

}  // namespace runner
