/*
 * Tells when a message has to be cut, writes the note a cut one must end with, and checks a shown
 * message against its original. The check splits the shown body at the note, makes sure that body
 * and sender id are both prefixes of the originals, and only then counts what is missing. It
 * builds the expected note from those counts with the same function that defines the note's
 * wording.
 */
#include "scenario/cut_message.hpp"

#include <string_view>

#include "scenario/describe.hpp"
#include "scenario/measure.hpp"

namespace scenario {
namespace {

constexpr std::string_view k_note_opening = "\n[kez: message cut to fit one turn";

std::string not_shown(std::size_t missing, std::size_t total) {
  return with_thousands(missing) + " of " + with_thousands(total) + " characters not shown";
}

// The characters a sender id takes written plainly in the from attribute.
std::size_t sender_written(const std::string& from) {
  // The difference of two measurements, so that what surrounds the sender id cancels out.
  return plain_context_characters({{from, ""}}) - plain_context_characters({{"", ""}});
}

}  // namespace

bool fits_no_turn(const host_reading::ShownMessage& message) {
  return least_context_characters({message}) > host_reading::k_context_characters;
}

std::string cut_note(std::size_t body_missing, std::size_t body_total, std::size_t sender_missing,
                     std::size_t sender_total, bool sender_cut) {
  std::string note(k_note_opening);
  if (body_missing > 0) note += "; " + not_shown(body_missing, body_total);
  if (sender_cut) note += "; sender id cut: " + not_shown(sender_missing, sender_total);
  return note + "]";
}

std::string cut_problem(const host_reading::ShownMessage& message,
                        const host_reading::ShownMessage& shown) {
  // The last match is taken, because the message's own body may quote the same words before the
  // real note.
  const std::size_t at = shown.body.rfind(k_note_opening);
  if (at == std::string::npos) {
    return "its body ends with no note of what was cut: " + excerpt(shown.body);
  }
  const std::string_view body_shown = std::string_view(shown.body).substr(0, at);
  if (!std::string_view(message.body).starts_with(body_shown)) {
    return "what it shows of the body is not the body from its start";
  }
  const bool sender_cut = shown.from != message.from;
  if (sender_cut && !std::string_view(message.from).starts_with(shown.from)) {
    return "its sender id " + excerpt(shown.from) + " is not the sender id from its start";
  }
  // An id of exactly the limit must still be whole; only a longer one may be cut.
  if (sender_cut && sender_written(message.from) <= k_sender_shown_whole) {
    return "it cut a sender id of " + std::to_string(sender_written(message.from)) +
           " characters, which takes less than half the turn";
  }
  const std::size_t body_total = host_reading::characters(message.body);
  const std::size_t sender_total = host_reading::characters(message.from);
  // Cannot wrap below zero, as the shown text was found to be a prefix above. With 9,870 of 15,000
  // characters shown, 5,130 are missing.
  const std::size_t body_missing = body_total - host_reading::characters(body_shown);
  const std::size_t sender_missing = sender_total - host_reading::characters(shown.from);
  // Runs to the very end of the body, so text after the closing bracket fails the comparison too.
  const std::string note = shown.body.substr(at);
  const std::string expected =
      cut_note(body_missing, body_total, sender_missing, sender_total, sender_cut);
  if (note == expected) return {};
  // A body shown whole may still say that none of it is missing.
  if (body_missing == 0 && sender_cut &&
      note == std::string(k_note_opening) + "; " + not_shown(0, body_total) +
                  expected.substr(k_note_opening.size())) {
    return {};
  }
  // Both notes begin with a line feed, which is dropped from the quotes.
  return "its note reads " + json_quoted(note.substr(1)) + ", where " +
         json_quoted(expected.substr(1)) + " tells what was not shown";
}

}  // namespace scenario
