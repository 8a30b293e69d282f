#include "messages.hpp"

#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace kez {

namespace {

constexpr std::string_view k_open_wrapper = "<kez_messages>";
constexpr std::string_view k_close_wrapper = "</kez_messages>";

std::string escape(std::string_view text, bool in_attribute) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        result.append("&amp;");
        break;
      case '<':
        result.append("&lt;");
        break;
      case '>':
        result.append("&gt;");
        break;
      case '"':
        if (in_attribute) {
          result.append("&quot;");
          break;
        }
        [[fallthrough]];
      default:
        result.push_back(c);
    }
  }
  return result;
}

}  // namespace

std::string escape_text(std::string_view text) {
  return escape(text, false);
}

std::string escape_attribute(std::string_view text) {
  return escape(text, true);
}

std::string render_message(std::string_view from_id, std::string_view body) {
  std::string element = "<message from=\"";
  element.append(escape_attribute(from_id)).append("\">");
  element.append(escape_text(body)).append("</message>");
  return element;
}

ContextBuilder::ContextBuilder(std::size_t budget)
    : m_budget(budget), m_used(k_open_wrapper.size() + k_close_wrapper.size()) {}

bool ContextBuilder::try_add(std::string_view from_id, std::string_view body) {
  std::string element = render_message(from_id, body);
  std::size_t cost = code_point_count(element);
  if (m_count > 0 && m_used + cost > m_budget) return false;
  m_messages.append(element);
  m_used += cost;
  ++m_count;
  return true;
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
