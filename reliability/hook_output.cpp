#include "reliability/hook_output.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
  return std::move(*reading);
}

std::size_t rendered_code_points(const ShownMessage& message) {
  std::size_t body = 0;
  for (const char c : message.body) {
    switch (c) {
      case '&':
        body += 5;  // &amp;
        break;
      case '<':
      case '>':
        body += 4;  // &lt; &gt;
        break;
      default:
        body += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
  }
  return std::string_view("<message from=\"\">").size() + host_reading::characters(message.from) +
         body + std::string_view("</message>").size();
}

}  // namespace reliability
