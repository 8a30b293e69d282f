/*
 * Works out the refusal line a body must draw, and judges the one the tool wrote. A forbidden
 * character has one right wording, so that line is built whole for a caller to compare. The count
 * in a too-long refusal may vary with how the message is written, so there the tool's text is
 * taken apart and its count held to a lower bound. An empty string means no problem was found.
 */
#include "scenario/refusal.hpp"

#include <cstddef>
#include <cstdio>

#include "runner/utf8_sequence.hpp"
#include "scenario/describe.hpp"
#include "scenario/measure.hpp"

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
    // Ends the scan at the first malformed sequence; a forbidden character standing before it has
    // already been reported.
    if (sequence.length == 0) return std::nullopt;  // not UTF-8: refused for that
    const char32_t c = sequence.code_point;
    if (is_forbidden_control(c) || c == 0xFFFE || c == 0xFFFF) {
      char code[16];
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
    // Moved on only after the check, so the counters name the character itself: in "abcde\nxy\x07"
    // the line feed resets the column, x and y bring it to 3, and U+0007 is character 9.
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

std::string too_long_refusal_problem(const host_reading::ShownMessage& message,
                                     std::string_view err) {
  constexpr std::string_view k_opening = "kez: message body is too long to be shown in one turn: ";
  const std::string turn = with_thousands(host_reading::k_context_characters);
  if (message.body.size() > k_most_body_bytes) {
    const std::string line = std::string(k_opening) + "it is over " +
                             with_thousands(k_most_body_bytes) + " bytes, at most " + turn +
                             " characters fit\n";
    return err == line ? std::string()
                       : "it wrote " + json_quoted(err) + ", not " + json_quoted(line);
  }
  const std::string takes = std::string(k_opening) + "it takes ";
  const std::string closing =
      " characters as shown (escapes and wrapper included), at most " + turn + " fit\n";
  const std::string shape = json_quoted(takes + "N" + closing);
  // The size test demands at least one character of count. An `err` whose opening and closing
  // share a single space would pass the first two tests, and the subtraction below would wrap
  // around.
  if (!err.starts_with(takes) || !err.ends_with(closing) ||
      err.size() <= takes.size() + closing.size()) {
    return "it wrote " + json_quoted(err) + ", not a line " + shape;
  }
  const std::string_view count =
      err.substr(takes.size(), err.size() - takes.size() - closing.size());
  std::size_t value = 0;
  for (const char c : count) {
    if (c >= '0' && c <= '9') value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  // Writing the value back out catches what the loop skipped: "15042" and "15,042" both give
  // 15042, but only the second matches.
  if (count.size() > 20 || with_thousands(value) != count) {
    return "it wrote the count " + json_quoted(count) +
           ", not a number with a comma between each three digits";
  }
  const std::size_t least = least_context_characters({message});
  if (value < least) {
    return "it counts " + std::string(count) + " characters, fewer than any writing takes (" +
           with_thousands(least) + ")";
  }
  return {};
}

}  // namespace scenario
