#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kez {

// The host cuts additionalContext beyond this many characters (Unicode code points).
inline constexpr std::size_t k_context_budget = 10000;

// `text` with '&', '<' and '>' escaped as XML character data.
std::string escape_text(std::string_view text);

// `text` with '&', '<', '>' and '"' escaped for a double-quoted XML attribute.
std::string escape_attribute(std::string_view text);

// One `<message from="...">...</message>` element; both strings must be valid UTF-8.
std::string render_message(std::string_view from_id, std::string_view body);

// Builds the `kez_messages` element of one drain while keeping it within a budget of code
// points: messages are taken whole, in the order offered, and the first is always taken.
class ContextBuilder {
 public:
  explicit ContextBuilder(std::size_t budget = k_context_budget);

  // Appends the message and returns true when it fits in the budget, or when nothing has been
  // taken yet; otherwise leaves the context unchanged and returns false.
  bool try_add(std::string_view from_id, std::string_view body);

  std::size_t message_count() const { return m_count; }

  // The whole element: "<kez_messages>", the taken messages, "</kez_messages>".
  std::string finish() const;

 private:
  std::size_t m_budget;
  std::size_t m_used;  // code points of finish(), wrapper included
  std::size_t m_count = 0;
  std::string m_messages;
};

// The hook's stdout line: {"hookSpecificOutput":{"hookEventName":E,"additionalContext":C}}
// followed by a line feed.
std::string render_hook_output(std::string_view event_name, std::string_view context);

}  // namespace kez
