/*
 * Puts messages, contents and changes between file trees into short phrases, and judges whether
 * text is blank. Message and content text goes through the JSON quoting, directly or as an
 * excerpt, so that line feeds and broken bytes in it cannot upset the line it is shown on. Names
 * of files are written as they are.
 */
#include "scenario/describe.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "runner/utf8_sequence.hpp"
#include "scenario/story.hpp"

namespace scenario {

std::string json_quoted(std::string_view text) {
  // Indent -1 keeps the result on one line, and non-ASCII text stays unescaped. The replace
  // handler puts U+FFFD for ill-formed UTF-8, where the default would throw.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string with_thousands(std::size_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so that positions still to come stay valid: 1234567 becomes 1234,567 and
  // then 1,234,567. Three digits or fewer get no comma.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string excerpt(std::string_view text) {
  constexpr std::size_t k_shown_bytes = 40;
  // The end then moves forward over continuation bytes so that no character is split: a three-byte
  // one starting at offset 39 puts it at 42.
  std::size_t end = std::min(text.size(), k_shown_bytes);
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return json_quoted(text.substr(0, end)) + (end < text.size() ? "... (" : " (") +
         std::to_string(host_reading::characters(text)) + " characters)";
}

std::string describe_message(const host_reading::ShownMessage& message, BodyShown body) {
  // The length is in bytes, and a body of exactly 80 is still shown whole.
  const bool cut = body == BodyShown::excerpt ||
                   (body == BodyShown::excerpt_when_long && message.body.size() > 80);
  // A sender id longer than any deliver takes is another program's: an
  // excerpt tells it.
  return "from " +
         (message.from.size() > k_longest_id ? excerpt(message.from) : json_quoted(message.from)) +
         ": " + (cut ? excerpt(message.body) : json_quoted(message.body));
}

std::string describe_messages(const std::vector<host_reading::ShownMessage>& messages,
                              BodyShown bodies) {
  if (messages.empty()) return "no message";
  std::string text;
  for (const host_reading::ShownMessage& message : messages) {
    text += text.empty() ? "[" : ", [";
    text += describe_message(message, bodies) + "]";
  }
  return text;
}

std::string describe_contents(const std::multiset<std::string>& contents) {
  if (contents.empty()) return "none";
  std::string text;
  // An excerpt holds at least its quotes and count, so even an empty content leaves `text`
  // non-empty and the separators right. Equal contents are listed once each.
  for (const std::string& content : contents) text += (text.empty() ? "" : ", ") + excerpt(content);
  return text;
}

namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  // The range stops at U+200A, so a zero-width space (U+200B) does not count as white space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Empty text is blank; text with an ill-formed sequence is not.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const runner::Utf8Sequence sequence = runner::utf8_sequence_at(text);
    if (sequence.length == 0 || !is_white_space(sequence.code_point)) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

std::string presence(bool present) {
  return present ? "present" : "absent";
}

std::string describe_tree_changes(const Tree& before, const Tree& after,
                                  const std::vector<std::string>& mine) {
  std::string changes;
  const auto add = [&](std::string_view change, const std::string& name) {
    // Names in `mine` are left out whatever happened to them.
    if (std::find(mine.begin(), mine.end(), name) != mine.end()) return;
    changes += changes.empty() ? "" : ", ";
    changes += change;
    changes += ' ';
    changes += name;
  };
  for (const auto& [name, content] : after) {
    const auto found = before.find(name);
    if (found == before.end()) {
      add("created", name);
    } else if (found->second != content) {
      add("changed", name);
    }
  }
  // Only names are compared across the trees, so a renamed file shows as one created and one
  // removed.
  for (const auto& [name, content] : before) {
    if (!after.contains(name)) add("removed", name);
  }
  return changes;
}

}  // namespace scenario
