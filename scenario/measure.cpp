/*
 * Measures kez_messages contexts in characters without building the XML, and decides whether a
 * message read back matches a stored one. Both totals start from the wrapper and add each
 * message's element, sender and body: one takes the cheapest escaping, the other a fixed plain
 * escaping. Separately, stored text is rewritten into its shown form, and the comparison builds on
 * that. Nothing here keeps state between calls.
 */
#include "scenario/measure.hpp"

#include <algorithm>
#include <string_view>

#include "runner/utf8_sequence.hpp"

namespace scenario {
namespace {

constexpr std::size_t k_wrapper_characters = 29;        // <kez_messages></kez_messages>
constexpr std::size_t k_element_characters = 27;        // <message from=""></message>
constexpr std::size_t k_empty_element_characters = 18;  // <message from=""/>
constexpr std::size_t k_cdata_characters = 12;          // <![CDATA[]]>

std::size_t count_of(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

std::size_t least_text_characters(std::string_view text) {
  const std::size_t characters = host_reading::characters(text);
  // An escape costs its length less the character it replaces: &amp; adds 4, &lt; adds 3, and the
  // one > in "]]>" adds 3 as &gt;.
  const std::size_t escaped = characters + 4 * count_of(text, '&') + 3 * count_of(text, '<') +
                              3 * count_occurrences(text, "]]>");
  // CDATA wins once escapes add more than 12: four & add 16 escaped, so the section's 12 is taken.
  return std::min(escaped, characters + k_cdata_characters);
}

std::size_t least_attribute_characters(std::string_view value) {
  // The quote that delimits the value decides which kind must be escaped, at 5 extra each. With
  // two " and one ', delimiting by ' costs 5 rather than 10.
  return host_reading::characters(value) + 4 * count_of(value, '&') + 3 * count_of(value, '<') +
         5 * std::min(count_of(value, '"'), count_of(value, '\''));
}

std::size_t plain_text_characters(std::string_view text) {
  return host_reading::characters(text) + 4 * count_of(text, '&') + 3 * count_of(text, '<') +
         3 * count_of(text, '>');
}

std::size_t plain_attribute_characters(std::string_view value) {
  return plain_text_characters(value) + 5 * count_of(value, '"');
}

}  // namespace

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // The search resumes after the whole match, so "aa" is found once in "aaa". An empty needle
  // would never move it on.
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string filled_text(std::string_view opening, std::size_t characters, std::string_view filler) {
  std::string text(opening);
  std::size_t at = 0;
  // Counts characters, while `at` moves in bytes, so no filler character is cut. Opening "x",
  // filler "ab" and 5 characters give "xabab". The filler must not be empty, as its size is the
  // modulus.
  for (std::size_t count = host_reading::characters(text); count < characters; ++count) {
    const std::size_t length = runner::utf8_sequence_at(filler.substr(at)).length;
    text.append(filler.substr(at, length));
    at = (at + length) % filler.size();
  }
  return text;
}

std::size_t least_context_characters(const std::vector<host_reading::ShownMessage>& messages) {
  std::size_t total = k_wrapper_characters;
  for (const host_reading::ShownMessage& message : messages) {
    total += least_attribute_characters(message.from);
    // An empty body is counted as a self-closing element, 9 characters shorter.
    total += message.body.empty() ? k_empty_element_characters
                                  : k_element_characters + least_text_characters(message.body);
  }
  return total;
}

namespace {

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const runner::Utf8Sequence sequence = runner::utf8_sequence_at(text);
    // A bad byte reports length 0; counting it as 1 keeps the loop moving.
    const std::size_t length = sequence.length != 0 ? sequence.length : 1;
    const char32_t c = sequence.code_point;
    if (sequence.length == 0) {
      shown += "\xEF\xBF\xBD";  // a byte that starts no UTF-8 sequence: U+FFFD
    } else if (c == U'\t' || c == U'\n' || c == U'\r' ||
               (c >= 0x20 && c != 0xFFFE && c != 0xFFFF)) {
      shown.append(text.substr(0, length));
    } else if (c < 0x20) {
      // U+2400 + c: E2 90 (80 + c).
      shown += "\xE2\x90";
      // U+001B, for example, becomes E2 90 9B, which is U+241B.
      shown += static_cast<char>(0x80 + c);
    } else {
      shown += "\xEF\xBF\xBD";
    }
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace

host_reading::ShownMessage shown_form(const host_reading::ShownMessage& stored) {
  return {shown_text(stored.from), shown_text(stored.body)};
}

namespace {

// `text` with each run of U+FFFD written as one.
std::string replacements_folded(std::string_view text) {
  constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
  std::string folded;
  folded.reserve(text.size());
  while (!text.empty()) {
    if (text.starts_with(k_replacement)) {
      folded += k_replacement;
      while (text.starts_with(k_replacement)) text.remove_prefix(k_replacement.size());
    } else {
      folded += text.front();
      text.remove_prefix(1);
    }
  }
  return folded;
}

bool text_shown_as(std::string_view stored, std::string_view read) {
  const std::string expected = shown_text(stored);
  if (read == expected) return true;
  // Folding is allowed only when the stored text is not UTF-8: two bad bytes may then read as one
  // U+FFFD. Valid text must match exactly, even where it holds several U+FFFD in a row.
  return !runner::is_utf8(stored) && replacements_folded(read) == replacements_folded(expected);
}

}  // namespace

bool shown_as(const host_reading::ShownMessage& read, const host_reading::ShownMessage& stored) {
  return text_shown_as(stored.from, read.from) && text_shown_as(stored.body, read.body);
}

std::size_t plain_context_characters(const std::vector<host_reading::ShownMessage>& messages) {
  std::size_t total = k_wrapper_characters;
  for (const host_reading::ShownMessage& message : messages) {
    // Unlike the least count, an empty body still pays for both tags here.
    total += k_element_characters + plain_attribute_characters(message.from) +
             plain_text_characters(message.body);
  }
  return total;
}

}  // namespace scenario
