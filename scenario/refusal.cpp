/*
 * Walks the body one UTF-8 sequence at a time and returns at the first forbidden character, so the
 * counters always hold the position of the character about to be examined.
 */
#include "scenario/refusal.hpp"

#include <cstddef>
#include <cstdio>

#include "runner/utf8_sequence.hpp"

namespace scenario {
namespace {

bool is_forbidden_control(char32_t c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

}  // namespace

std::optional<std::string> forbidden_character_refusal(std::string_view body) {
  std::size_t character = 1;
  std::size_t line = 1;
  std::size_t column = 1;
  while (!body.empty()) {
    const runner::Utf8Sequence sequence = runner::utf8_sequence_at(body);
    // No refusal therefore does not prove that the body is UTF-8.
    if (sequence.length == 0) return std::nullopt;  // not UTF-8: refused for that
    const char32_t c = sequence.code_point;
    if (is_forbidden_control(c) || c == 0xFFFE || c == 0xFFFF) {
      char code[16];
      // Only values up to U+FFFF get here, so six characters and the terminator fit.
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      const std::string where = std::string(code) + " at character " + std::to_string(character) +
                                " (line " + std::to_string(line) + ", column " +
                                std::to_string(column) + ")";
      if (c < 0x20) {
        return "kez: message body holds the control character " + where +
               ": a body may hold no control character but tab, line feed and carriage return";
      }
      return "kez: message body holds the noncharacter " + where +
             ", which XML cannot hold and the agent's host refuses";
    }
    ++character;
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    body.remove_prefix(sequence.length);
  }
  return std::nullopt;
}

}  // namespace scenario
