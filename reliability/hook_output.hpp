#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "host_reading/host_reading.hpp"

namespace reliability {

using host_reading::HookReading;
using host_reading::ShownMessage;

// Thrown when hook-check's stdout is not what kez's contract promises; says what is wrong.
class MalformedOutput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a non-empty hook-check stdout as the host reads it (host_reading::read_hook_output, for
// the event `event_name`) and holds it to kez's own, stricter form besides: exactly one line of
// JSON (a final line feed allowed) whose object holds only hookSpecificOutput, showing at least
// one message (with nothing pending kez prints nothing). Throws MalformedOutput, saying which
// rule it breaks, otherwise.
HookReading parse_hook_check_output(std::string_view out,
                                    std::string_view event_name = "UserPromptSubmit");

// The code points that `<message from="F">B</message>` takes with F and B escaped for XML
// (runner/xml_text.hpp): what a message adds to additionalContext, for a message without a
// carriage return or a control character, which kez writes as it is or as its picture.
std::size_t rendered_code_points(const ShownMessage& message);

}  // namespace reliability
