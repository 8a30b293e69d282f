#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace reliability {

// One message as the host sees it once additionalContext is read as XML.
struct ShownMessage {
  std::string from;
  std::string body;
};

// What one hook-check printed.
struct HookCheckOutput {
  std::string event_name;              // hookSpecificOutput.hookEventName
  std::string context;                 // additionalContext, as printed
  std::vector<ShownMessage> messages;  // the `message` elements, in order
};

// Thrown when hook-check's stdout is not what a host can use; says what is wrong.
class MalformedOutput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a non-empty hook-check stdout: exactly one line of JSON
// {"hookSpecificOutput":{"hookEventName":E,"additionalContext":C}} (a final line feed
// allowed), where C is one `kez_messages` element holding only `message` elements, each with
// exactly one attribute `from` and text content. Throws MalformedOutput otherwise.
HookCheckOutput parse_hook_check_output(std::string_view out);

// The number of Unicode code points in valid UTF-8 `text`.
std::size_t code_points(std::string_view text);

// The code points that `<message from="F">B</message>` takes with '&', '<' and '>' escaped in
// the body: what a message adds to additionalContext.
std::size_t rendered_code_points(const ShownMessage& message);

}  // namespace reliability
