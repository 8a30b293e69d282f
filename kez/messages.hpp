#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kez {

// The host cuts additionalContext beyond this many characters (Unicode code points).
inline constexpr std::size_t k_context_budget = 10000;

// The wrapper never holds a character that XML 1.0 forbids: a C0 control other than tab, line
// feed and carriage return is written as its Control Picture, U+2400 plus its code (U+0001 as
// U+2401), and the noncharacters U+FFFE and U+FFFF as U+FFFD. Every other character stands as
// it is.
bool is_forbidden_in_xml(unsigned char byte);

// How many bytes of `text` from `at` (a character's first byte, in valid UTF-8) make a
// character that XML 1.0 forbids: 1 for such a control, 3 for U+FFFE or U+FFFF; 0 otherwise.
std::size_t forbidden_in_xml_at(std::string_view text, std::size_t at);

// `text` with '&', '<' and '>' escaped as XML character data, and the controls XML forbids
// written as their pictures.
std::string escape_text(std::string_view text);

// `text` escaped as by escape_text, and '"' as "&quot;", for a double-quoted XML attribute.
std::string escape_attribute(std::string_view text);

// One `<message from="...">...</message>` element; both strings must be valid UTF-8.
std::string render_message(std::string_view from_id, std::string_view body);

// The code points of a `kez_messages` element that holds this one message, escapes included:
// over k_context_budget, it cannot be shown whole in one turn. Both strings must be valid UTF-8.
std::size_t context_length_alone(std::string_view from_id, std::string_view body);

// `count` in decimal with a comma between thousands ("15,000"), as kez writes figures in text.
std::string format_count(std::size_t count);

// Builds the `kez_messages` element of one drain while keeping it within a budget of code
// points: messages are taken whole, in the order offered, and the first is always taken. A
// first message that alone does not fit is cut to fit: its sender id and body are shown from
// their start, whole characters and whole escapes only, and a note at the end of the body
// says "[kez: message cut to fit one turn; N of M characters not shown]" (with a second part
// for the sender id when that is cut too), so that nothing goes missing unannounced.
class ContextBuilder {
 public:
  // `budget` must hold the wrapper, an element and its note: some 200 code points.
  explicit ContextBuilder(std::size_t budget = k_context_budget);

  // Appends the message and returns true when it fits in the budget, or, cut to fit, when
  // nothing has been taken yet; otherwise leaves the context unchanged and returns false. A cut
  // message is the only one of its context.
  // Both strings must be valid UTF-8.
  bool try_add(std::string_view from_id, std::string_view body);

  std::size_t message_count() const { return m_count; }

  // The whole element: "<kez_messages>", the taken messages, "</kez_messages>".
  std::string finish() const;

 private:
  // Appends the message cut to what fits in the budget, with its note; `body_length` is the
  // code points of the whole body escaped.
  void add_cut(std::string_view from_id, std::string_view body, std::size_t body_length);

  std::size_t m_budget;
  std::size_t m_used;  // code points of finish(), wrapper included
  std::size_t m_count = 0;
  bool m_cut = false;  // set once a message was cut: nothing more is taken
  std::string m_messages;
};

// The hook's stdout line: {"hookSpecificOutput":{"hookEventName":E,"additionalContext":C}}
// followed by a line feed.
std::string render_hook_output(std::string_view event_name, std::string_view context);

}  // namespace kez
