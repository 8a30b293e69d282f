#include "host_reading/host_reading.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "runner/shown_bytes.hpp"

namespace host_reading {

namespace {

// References decoded; CDATA sections, comments, processing instructions and declarations kept
// as nodes, so that a reading can refuse them rather than have them dropped unseen; nothing
// normalised (no end-of-line handling, no attribute value normalisation, white-space-only text
// kept), so that a body keeps every byte.
constexpr unsigned k_parse_flags = pugi::parse_escapes | pugi::parse_ws_pcdata | pugi::parse_cdata |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                                   pugi::parse_doctype;

// The most of a text a problem quotes.
constexpr std::size_t k_excerpt_characters = 40;

// White space as JSON and XML both define it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_space);
}

// `text` (UTF-8) quoted on one line: its first characters, escaped as the runner shows bytes
// (line ends, tabs and other controls as escapes).
std::string excerpt(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && count++ == k_excerpt_characters) {
      break;
    }
  }
  std::string quoted(1, '"');
  quoted += runner::escape_bytes(text.substr(0, end));
  quoted += end < text.size() ? "...\"" : "\"";
  return quoted;
}

std::string code_point_name(std::uint32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

// Whether XML 1.0 allows `code_point` in a document (its production Char).
bool is_xml_character(std::uint32_t code_point) {
  return code_point == 0x9 || code_point == 0xA || code_point == 0xD ||
         (code_point >= 0x20 && code_point <= 0xD7FF) ||
         (code_point >= 0xE000 && code_point <= 0xFFFD) ||
         (code_point >= 0x10000 && code_point <= 0x10FFFF);
}

// Throws the problem `what`, found at byte `at` of `context`.
[[noreturn]] void not_well_formed(std::string_view context, std::size_t at,
                                  const std::string& what) {
  throw UnreadableOutput("additionalContext is not well-formed XML: " + what + " at character " +
                         std::to_string(characters(context.substr(0, at)) + 1));
}

// Refuses a character that XML 1.0 forbids standing raw anywhere in `context`, which is
// well-formed UTF-8 (so no surrogate and nothing beyond U+10FFFF): the C0 controls but tab,
// line feed and carriage return, U+FFFE and U+FFFF. pugixml takes them as text, or ends the
// document at a NUL.
void check_raw_characters(std::string_view context) {
  for (std::size_t at = 0; at < context.size(); ++at) {
    const auto byte = static_cast<unsigned char>(context[at]);
    if (byte < 0x20 && !is_xml_character(byte)) {
      not_well_formed(context, at, code_point_name(byte) + ", a character XML 1.0 forbids,");
    }
    if (byte == 0xEF &&
        (context.substr(at, 3) == "\xEF\xBF\xBE" || context.substr(at, 3) == "\xEF\xBF\xBF")) {
      const std::uint32_t code_point = context[at + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
      not_well_formed(context, at, code_point_name(code_point) + ", a character XML 1.0 forbids,");
    }
  }
}

// Refuses, in the character data or attribute value context[begin, end), a reference that XML
// 1.0 does not allow: an `&` that begins neither a predefined entity (no document type may
// define others) nor a character reference, and a reference to a character XML forbids.
// pugixml keeps the first as text and decodes the second (&#0; ending the text there).
void check_references(std::string_view context, std::size_t begin, std::size_t end) {
  for (std::size_t at = context.find('&', begin); at < end; at = context.find('&', at + 1)) {
    const std::size_t semicolon = context.find(';', at);
    const std::string_view name = semicolon < end ? context.substr(at + 1, semicolon - at - 1) : "";
    if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") {
      continue;
    }
    const std::string reference =
        excerpt(context.substr(at, std::min(semicolon, end - 1) + 1 - at));
    if (!name.starts_with('#')) {
      not_well_formed(context, at, "an & that begins no reference, " + reference + ",");
    }
    const bool hexadecimal = name.starts_with("#x");
    const std::string_view digits = name.substr(hexadecimal ? 2 : 1);
    std::uint32_t code_point = 0;
    const auto [digits_end, error] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                     code_point, hexadecimal ? 16 : 10);
    if (digits.empty() || error != std::errc() || digits_end != digits.data() + digits.size()) {
      not_well_formed(context, at, "the reference " + reference + " to no character");
    }
    if (!is_xml_character(code_point)) {
      not_well_formed(context, at,
                      "the reference " + reference + " to " + code_point_name(code_point) +
                          ", a character XML 1.0 forbids,");
    }
  }
}

// The end of the markup declaration (a document type, say) that starts at `at`: past its `>`,
// outside quotes and its internal subset's brackets.
std::size_t past_declaration(std::string_view context, std::size_t at) {
  int brackets = 0;
  char quote = 0;
  for (std::size_t i = at + 2; i < context.size(); ++i) {
    const char c = context[i];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets == 0) {
      return i + 1;
    }
  }
  return context.size();
}

// The checks of well-formedness that pugixml does not make, on a `context` whose markup it has
// accepted: references (above) in character data and attribute values, no `<` in an attribute
// value, no `]]>` in character data, and no text outside the document element (which pugixml
// drops unseen).
void check_markup(std::string_view context) {
  const auto past = [&](std::string_view end_mark, std::size_t from) {
    const std::size_t found = context.find(end_mark, from);
    return found == std::string_view::npos ? context.size() : found + end_mark.size();
  };
  const auto starts = [&](std::size_t at, std::string_view mark) {
    return context.substr(at).starts_with(mark);
  };
  int depth = 0;  // of open elements
  std::size_t at = 0;
  while (at < context.size()) {
    if (context[at] != '<') {
      const std::size_t end = std::min(context.find('<', at), context.size());
      const std::string_view text = context.substr(at, end - at);
      if (depth == 0 && !is_blank(text)) {
        not_well_formed(context, at, "text outside the document element, " + excerpt(text) + ",");
      }
      check_references(context, at, end);
      if (const std::size_t mark = text.find("]]>"); mark != std::string_view::npos) {
        not_well_formed(context, at + mark, "]]> in character data");
      }
      at = end;
    } else if (starts(at, "<!--")) {
      at = past("-->", at + 4);
    } else if (starts(at, "<![CDATA[")) {
      at = past("]]>", at + 9);
    } else if (starts(at, "<?")) {
      at = past("?>", at + 2);
    } else if (starts(at, "<!")) {
      at = past_declaration(context, at);
    } else if (starts(at, "</")) {
      --depth;
      at = past(">", at);
    } else {
      // A start tag or an empty-element tag.
      char quote = 0;
      std::size_t value_start = 0;
      std::size_t i = at + 1;
      for (; i < context.size() && (quote != 0 || context[i] != '>'); ++i) {
        const char c = context[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
          quote = c;
          value_start = i + 1;
        } else if (c == quote) {
          check_references(context, value_start, i);
          quote = 0;
        } else if (quote != 0 && c == '<') {
          not_well_formed(context, i, "< in an attribute value");
        }
      }
      if (context[i - 1] != '/') ++depth;
      at = i + 1;
    }
  }
}

std::string describe(const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_element:
      return "<" + std::string(node.name()) + ">";
    case pugi::node_pcdata:
    case pugi::node_cdata:
      return "text " + excerpt(node.value());
    case pugi::node_comment:
      return "a comment";
    case pugi::node_pi:
      return "a processing instruction <?" + std::string(node.name()) + "?>";
    case pugi::node_declaration:
      return "an XML declaration";
    case pugi::node_doctype:
      return "a document type declaration";
    default:
      return "a node of another kind";
  }
}

bool is_text(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

std::string describe_attributes(const pugi::xml_node& element) {
  std::string attributes;
  for (const pugi::xml_attribute attribute : element.attributes()) {
    attributes += (attributes.empty() ? "" : " ") + std::string(attribute.name()) + "=" +
                  excerpt(attribute.value());
  }
  return attributes;
}

// The message that `element`, a message element, carries.
ShownMessage read_message(const pugi::xml_node& element) {
  const pugi::xml_attribute from = element.first_attribute();
  if (!from) throw UnreadableOutput("a message element has no from attribute");
  if (std::string_view(from.name()) != "from" || from.next_attribute()) {
    throw UnreadableOutput("a message element's attributes are not from alone: " +
                           describe_attributes(element));
  }
  ShownMessage message{from.value(), ""};
  for (const pugi::xml_node child : element.children()) {
    if (!is_text(child)) {
      throw UnreadableOutput("a message element holds markup, not only text: " + describe(child));
    }
    message.body += child.value();
  }
  return message;
}

// The messages of `context`, read as the agent reads them.
std::vector<ShownMessage> read_messages(std::string_view context) {
  check_raw_characters(context);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(context.data(), context.size(), k_parse_flags, pugi::encoding_utf8);
  if (!parsed) {
    not_well_formed(context, static_cast<std::size_t>(parsed.offset), parsed.description());
  }
  check_markup(context);

  const pugi::xml_node wrapper = document.child("kez_messages");
  if (!wrapper) {
    // pugixml has found an element: it fails a document without one.
    const pugi::xml_node element = document.find_child(
        [](const pugi::xml_node& node) { return node.type() == pugi::node_element; });
    throw UnreadableOutput("additionalContext holds no kez_messages element but " +
                           describe(element));
  }
  for (const pugi::xml_node node : document.children()) {
    if (node != wrapper) {
      throw UnreadableOutput("additionalContext holds " + describe(node) +
                             " besides the kez_messages element");
    }
  }
  if (wrapper.first_attribute()) {
    throw UnreadableOutput("the kez_messages element has attributes: " +
                           describe_attributes(wrapper));
  }
  std::vector<ShownMessage> messages;
  for (const pugi::xml_node child : wrapper.children()) {
    if (child.type() == pugi::node_element && std::string_view(child.name()) == "message") {
      messages.push_back(read_message(child));
    } else if (child.type() == pugi::node_element) {
      throw UnreadableOutput("kez_messages holds an element other than message: " +
                             describe(child));
    } else if (is_text(child) && !is_blank(child.value())) {
      throw UnreadableOutput("kez_messages holds text outside any message: " +
                             excerpt(child.value()));
    } else if (!is_text(child)) {
      throw UnreadableOutput("kez_messages holds " + describe(child) +
                             ", not only message elements");
    }
  }
  return messages;
}

}  // namespace

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
  }));
}

std::optional<HookReading> read_hook_output(std::string_view output, std::string_view event_name) {
  if (is_blank(output)) return std::nullopt;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(output);
  } catch (const nlohmann::json::parse_error& error) {
    throw UnreadableOutput("not one JSON document, unreadable from byte " +
                           std::to_string(error.byte));
  }
  if (!document.is_object()) {
    throw UnreadableOutput(std::string("the JSON document is ") + document.type_name() +
                           ", not an object");
  }
  const auto specific = document.find("hookSpecificOutput");
  if (specific == document.end() || !specific->is_object()) {
    throw UnreadableOutput("the JSON object holds no hookSpecificOutput object");
  }
  const auto event = specific->find("hookEventName");
  if (event == specific->end() || !event->is_string()) {
    throw UnreadableOutput("hookSpecificOutput holds no string hookEventName");
  }
  const std::string& event_text = event->get_ref<const std::string&>();
  if (event_text != event_name) {
    throw UnreadableOutput("hookEventName is " + excerpt(event_text) + ", not " +
                           std::string(event_name) + ", the event the hook ran for");
  }
  const auto context = specific->find("additionalContext");
  if (context == specific->end() || !context->is_string()) {
    throw UnreadableOutput("hookSpecificOutput holds no string additionalContext");
  }
  HookReading reading{event_text, context->get<std::string>(), {}};
  reading.messages = read_messages(reading.context);
  return reading;
}

std::string hook_output_text(std::string_view event_name, std::string_view context) {
  nlohmann::ordered_json specific;
  specific["hookEventName"] = event_name;
  specific["additionalContext"] = context;
  nlohmann::ordered_json document;
  document["hookSpecificOutput"] = specific;
  return document.dump() + "\n";
}

}  // namespace host_reading
