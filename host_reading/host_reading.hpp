// A hook's stdout read as the agent host reads it, and then the agent: the JSON the host
// parses, and the kez_messages XML in its additionalContext that the agent is shown. The one
// reader of hook output for the suite and the project's other tests; its rule is written down
// in host_reading/README.md.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host_reading {

// The most of a hook's additionalContext the host keeps, in characters (code points).
inline constexpr std::size_t k_context_characters = 10'000;

// The number of Unicode code points in well-formed UTF-8 `text`.
std::size_t characters(std::string_view text);

// One message as the agent reads it.
struct ShownMessage {
  std::string from;  // the sender id
  std::string body;
  bool operator==(const ShownMessage&) const = default;
};

// What the host hands the agent from one hook's stdout.
struct HookReading {
  std::string event_name;              // hookSpecificOutput.hookEventName
  std::string context;                 // hookSpecificOutput.additionalContext, as printed
  std::vector<ShownMessage> messages;  // the kez_messages element's messages, in order
};

// Thrown when the host or the agent could not read a hook's stdout; what() says in one line
// what stood in the way.
class UnreadableOutput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads `output`, a hook's stdout, as the host and then the agent read it; `event_name` is the
// hook event the host ran the hook for. (Not named stdout, which the C runtime of Windows
// defines as a macro.) Empty when it is empty or holds only JSON white space (space,
// tab, line feed, carriage return): the host adds nothing. Otherwise throws UnreadableOutput
// unless it is one JSON object (white space around it allowed) whose hookSpecificOutput
// object holds the string hookEventName `event_name` and a string additionalContext that is
// well-formed XML 1.0 made of one kez_messages element holding only message elements, each
// with the one attribute `from` and only text: each message's sender and body, recovered
// exactly (references decoded, nothing else changed, line ends included).
std::optional<HookReading> read_hook_output(std::string_view output, std::string_view event_name);

// What a hook prints to hand the agent `context` at the event `event_name`, in the form kez
// prints: one line of JSON, {"hookSpecificOutput":{"hookEventName":E,"additionalContext":C}},
// and a line feed. For tests that make up the output the reading takes.
std::string hook_output_text(std::string_view event_name, std::string_view context);

}  // namespace host_reading
