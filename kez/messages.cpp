#include "messages.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "utf8.hpp"

namespace kez {

namespace {

constexpr std::string_view k_open_wrapper = "<kez_messages>";
constexpr std::string_view k_close_wrapper = "</kez_messages>";
constexpr std::string_view k_open_message = "<message from=\"";
constexpr std::string_view k_close_from = "\">";
constexpr std::string_view k_close_message = "</message>";
// What an element costs beside its sender id and body; all ASCII, so bytes are code points.
constexpr std::size_t k_element_overhead =
    k_open_message.size() + k_close_from.size() + k_close_message.size();

// Text escaped for the wrapper, perhaps only its start.
struct Escaped {
  std::string text;
  std::size_t length = 0;  // code points of `text`
  std::size_t shown = 0;   // code points of the input that `text` shows
};

// Whether `byte` stands for itself in the wrapper; anything else is escaped or drawn.
bool stands_as_is(unsigned char byte, bool in_attribute) {
  return byte != '&' && byte != '<' && byte != '>' && !(in_attribute && byte == '"') &&
         !is_forbidden_in_xml(byte);
}

// `text` escaped, character by character while the result holds at most `room` code points:
// what is shown is always a run of whole characters from the start of `text`, each with its
// whole escape.
Escaped escape_within(std::string_view text, bool in_attribute,
                      std::size_t room = std::string_view::npos) {
  Escaped result;
  result.text.reserve(std::min(text.size(), room));
  std::size_t at = 0;
  while (at < text.size()) {
    // Characters that stand as they are go in runs, byte by byte: a drain escapes every
    // message it is offered. A run stops before a character that has no room left, so only
    // a lead byte (not a continuation byte, 10xxxxxx) counts and can stop it.
    const std::size_t left = room - result.length;
    std::size_t end = at;
    std::size_t count = 0;
    while (end < text.size()) {
      const auto byte = static_cast<unsigned char>(text[end]);
      if (byte < 0x80 && !stands_as_is(byte, in_attribute)) break;
      if (byte == 0xEF && forbidden_in_xml_at(text, end) != 0) break;
      if ((byte & 0xC0) != 0x80) {
        if (count == left) break;
        ++count;
      }
      ++end;
    }
    result.text.append(text.substr(at, end - at));
    result.length += count;
    result.shown += count;
    at = end;
    if (at == text.size() || result.length == room) break;

    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      // U+FFFE or U+FFFF, which XML forbids: U+FFFD in its place, one character as it was.
      result.text.append("\xEF\xBF\xBD");
      result.length += 1;
      ++result.shown;
      at += 3;
      continue;
    }
    if (!is_forbidden_in_xml(byte)) {
      std::string_view escape = byte == '&'   ? "&amp;"
                                : byte == '<' ? "&lt;"
                                : byte == '>' ? "&gt;"
                                              : "&quot;";
      if (escape.size() > room - result.length) break;
      result.text.append(escape);
      result.length += escape.size();
    } else {
      // A control XML forbids: its picture, U+2400 + byte, in UTF-8 E2 90 (80 + byte); one
      // character, as the control was.
      const char picture[] = {'\xE2', '\x90', static_cast<char>(0x80 + byte)};
      result.text.append(picture, sizeof picture);
      result.length += 1;
    }
    ++result.shown;
    ++at;
  }
  return result;
}

std::size_t minus_or_zero(std::size_t a, std::size_t b) {
  return a > b ? a - b : 0;
}

// "5,120 of 15,000 characters not shown"
std::string describe_missing(std::size_t missing, std::size_t total) {
  return format_count(missing) + " of " + format_count(total) + " characters not shown";
}

// The note that ends a cut message's body (ASCII, so bytes are code points).
std::string cut_note(std::size_t body_missing, std::size_t body_total, std::size_t sender_missing,
                     std::size_t sender_total) {
  std::string note = "\n[kez: message cut to fit one turn";
  if (body_missing > 0) note.append("; ").append(describe_missing(body_missing, body_total));
  if (sender_missing > 0) {
    note.append("; sender id cut: ").append(describe_missing(sender_missing, sender_total));
  }
  note.push_back(']');
  return note;
}

}  // namespace

bool is_forbidden_in_xml(unsigned char byte) {
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::size_t forbidden_in_xml_at(std::string_view text, std::size_t at) {
  if (is_forbidden_in_xml(static_cast<unsigned char>(text[at]))) return 1;
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
  const std::string_view rest = text.substr(at);
  if (rest.size() >= 3 && rest[0] == '\xEF' && rest[1] == '\xBF' &&
      (rest[2] == '\xBE' || rest[2] == '\xBF'))
    return 3;
  return 0;
}

std::string escape_text(std::string_view text) {
  return escape_within(text, false).text;
}

std::string escape_attribute(std::string_view text) {
  return escape_within(text, true).text;
}

std::string render_message(std::string_view from_id, std::string_view body) {
  std::string element(k_open_message);
  element.append(escape_attribute(from_id)).append(k_close_from);
  element.append(escape_text(body)).append(k_close_message);
  return element;
}

std::size_t context_length_alone(std::string_view from_id, std::string_view body) {
  return k_open_wrapper.size() + k_close_wrapper.size() + k_element_overhead +
         escape_within(from_id, true).length + escape_within(body, false).length;
}

std::string format_count(std::size_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

ContextBuilder::ContextBuilder(std::size_t budget)
    : m_budget(budget), m_used(k_open_wrapper.size() + k_close_wrapper.size()) {}

bool ContextBuilder::try_add(std::string_view from_id, std::string_view body) {
  if (m_cut) return false;
  Escaped sender = escape_within(from_id, true);
  Escaped shown = escape_within(body, false);
  const std::size_t cost = k_element_overhead + sender.length + shown.length;
  if (m_used + cost > m_budget) {
    if (m_count > 0) return false;
    add_cut(from_id, body, shown.length);
    return true;
  }
  m_messages.append(k_open_message).append(sender.text).append(k_close_from);
  m_messages.append(shown.text).append(k_close_message);
  m_used += cost;
  ++m_count;
  return true;
}

void ContextBuilder::add_cut(std::string_view from_id, std::string_view body,
                             std::size_t body_length) {
  const std::size_t sender_total = code_point_count(from_id);
  const std::size_t body_total = code_point_count(body);
  // Code points for the sender id, the body and the note.
  const std::size_t room = minus_or_zero(m_budget, m_used + k_element_overhead);
  struct Layout {
    Escaped sender;
    Escaped body;
    std::string note;
  };
  // Keeps `note_room` for the note; the sender id takes what the body does not need, and at
  // least half of the rest; the body takes what is left.
  auto lay_out = [&](std::size_t note_room) {
    Layout layout;
    const std::size_t text_room = minus_or_zero(room, note_room);
    const std::size_t sender_room = std::max(text_room / 2, minus_or_zero(text_room, body_length));
    layout.sender = escape_within(from_id, true, sender_room);
    layout.body = escape_within(body, false, text_room - layout.sender.length);
    layout.note = cut_note(body_total - layout.body.shown, body_total,
                           sender_total - layout.sender.shown, sender_total);
    return layout;
  };
  // First with room for the longest note there can be; then with room for the note that cut
  // needs, which shows a little more, unless its own note has grown past that room.
  Layout first = lay_out(cut_note(body_total, body_total, sender_total, sender_total).size());
  Layout second = lay_out(first.note.size());
  const Layout& layout = second.note.size() <= first.note.size() ? second : first;
  m_messages.append(k_open_message).append(layout.sender.text).append(k_close_from);
  m_messages.append(layout.body.text).append(layout.note).append(k_close_message);
  m_used += k_element_overhead + layout.sender.length + layout.body.length + layout.note.size();
  ++m_count;
  m_cut = true;
}

std::string ContextBuilder::finish() const {
  std::string context;
  context.reserve(k_open_wrapper.size() + m_messages.size() + k_close_wrapper.size());
  context.append(k_open_wrapper).append(m_messages).append(k_close_wrapper);
  return context;
}

std::string render_hook_output(std::string_view event_name, std::string_view context) {
  nlohmann::ordered_json specific;
  specific["hookEventName"] = event_name;
  specific["additionalContext"] = context;
  nlohmann::ordered_json output;
  output["hookSpecificOutput"] = std::move(specific);
  // Replacement keeps an ill-formed string from making the output unprintable.
  std::string line = output.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

}  // namespace kez
