#include "reliability/hook_output.hpp"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace reliability {

namespace {

// Entities only: no end-of-line or whitespace normalisation, so bodies keep every byte.
constexpr unsigned k_parse_flags = pugi::parse_escapes | pugi::parse_ws_pcdata;

}  // namespace

HookCheckOutput parse_hook_check_output(std::string_view out) {
  std::string_view line = out;
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.find('\n') != std::string_view::npos) {
    throw MalformedOutput("stdout holds more than one line");
  }
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& error) {
    throw MalformedOutput(std::string("stdout is not JSON: ") + error.what());
  }
  if (!json.is_object() || json.size() != 1 || !json.contains("hookSpecificOutput")) {
    throw MalformedOutput("stdout is not an object holding only hookSpecificOutput");
  }
  const nlohmann::json& specific = json["hookSpecificOutput"];
  if (!specific.is_object() || !specific.contains("hookEventName") ||
      !specific["hookEventName"].is_string() || !specific.contains("additionalContext") ||
      !specific["additionalContext"].is_string()) {
    throw MalformedOutput("hookSpecificOutput lacks string hookEventName or additionalContext");
  }
  HookCheckOutput result;
  result.event_name = specific["hookEventName"].get<std::string>();
  result.context = specific["additionalContext"].get<std::string>();

  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(
      result.context.data(), result.context.size(), k_parse_flags, pugi::encoding_utf8);
  if (!parsed) {
    throw MalformedOutput(std::string("additionalContext is not XML: ") + parsed.description());
  }
  const pugi::xml_node wrapper = document.first_child();
  if (!wrapper || wrapper.next_sibling() || wrapper.type() != pugi::node_element ||
      std::string_view(wrapper.name()) != "kez_messages" || wrapper.first_attribute()) {
    throw MalformedOutput("additionalContext is not one bare kez_messages element");
  }
  for (const pugi::xml_node message : wrapper.children()) {
    const pugi::xml_attribute from = message.first_attribute();
    if (message.type() != pugi::node_element || std::string_view(message.name()) != "message" ||
        !from || std::string_view(from.name()) != "from" || from.next_attribute()) {
      throw MalformedOutput("kez_messages holds something other than message elements");
    }
    const pugi::xml_node text = message.first_child();
    if (text && (text.type() != pugi::node_pcdata || text.next_sibling())) {
      throw MalformedOutput("a message element holds markup, not only text");
    }
    result.messages.push_back(ShownMessage{from.value(), text ? text.value() : ""});
  }
  if (result.messages.empty()) {
    throw MalformedOutput("kez_messages holds no message");
  }
  return result;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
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
  return std::string_view("<message from=\"\">").size() + code_points(message.from) + body +
         std::string_view("</message>").size();
}

}  // namespace reliability
