/*
 * Turns the stdout of a hook-check into the messages a host would show, or throws MalformedOutput.
 * The host's reading comes first, then the stricter rules on lines, keys and messages are applied
 * to the same text.
 */
#include "reliability/hook_output.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runner/xml_text.hpp"

namespace reliability {

HookReading parse_hook_check_output(std::string_view out, std::string_view event_name) {
  std::optional<HookReading> reading;
  try {
    reading = host_reading::read_hook_output(out, event_name);
  } catch (const host_reading::UnreadableOutput& error) {
    throw MalformedOutput(std::string("the host cannot read it: ") + error.what());
  }
  if (!reading) {
    throw MalformedOutput("stdout is blank but not empty");
  }
  // kez's form beyond the host's reading.
  std::string_view line = out;
  // Takes off one line feed only, so a second one at the end is found below and refused.
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.find('\n') != std::string_view::npos) {
    throw MalformedOutput("stdout holds more than one line");
  }
  if (nlohmann::json::parse(line).size() != 1) {
    throw MalformedOutput("stdout is not an object holding only hookSpecificOutput");
  }
  if (reading->messages.empty()) {
    throw MalformedOutput("kez_messages holds no message");
  }
  // `*reading` names an object inside the optional, so without the move it would be copied.
  return std::move(*reading);
}

std::size_t rendered_code_points(const ShownMessage& message) {
  // The markup alone takes 27 characters, which an empty sender and body would cost.
  return host_reading::characters("<message from=\"" + runner::xml_attribute_text(message.from) +
                                  "\">" + runner::xml_content_text(message.body) + "</message>");
}

}  // namespace reliability
