#include "hook_event.hpp"

#include <nlohmann/json.hpp>

namespace kez {

namespace {

constexpr std::size_t k_max_session_id_length = 256;

// Nesting deeper than this makes the event unreadable. Real events nest a handful of levels
// (tool input and output inside the event); the bound keeps a hostile event from costing
// more than its bytes.
constexpr std::size_t k_max_event_depth = 64;

// Takes the top-level string members "session_id" and "hook_event_name" as the parser meets
// them, building nothing else. A later duplicate member replaces an earlier one, as it would in
// a parsed object.
class EventHandler {
 public:
  using json = nlohmann::json;

  bool null() { return value_is_not_a_string(); }
  bool boolean(bool) { return value_is_not_a_string(); }
  bool number_integer(json::number_integer_t) { return value_is_not_a_string(); }
  bool number_unsigned(json::number_unsigned_t) { return value_is_not_a_string(); }
  bool number_float(json::number_float_t, const json::string_t&) { return value_is_not_a_string(); }
  bool binary(json::binary_t&) { return value_is_not_a_string(); }
  bool string(json::string_t& value) {
    if (m_depth == 0) return true;  // a bare string: not an object, read as no event
    if (m_target != nullptr) {
      if (value.empty()) {
        m_target->reset();
      } else {
        *m_target = std::move(value);
      }
      m_target = nullptr;
    }
    return true;
  }
  bool start_object(std::size_t) { return enter(true); }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(false); }
  bool end_array() { return leave(); }
  bool key(json::string_t& name) {
    m_target = nullptr;
    if (m_depth != 1) return true;
    if (name == "session_id") m_target = &m_event.session_id;
    if (name == "hook_event_name") m_target = &m_event.hook_event_name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // The event, or nothing when the text was no JSON object.
  HookEvent take() { return m_top_is_object ? std::move(m_event) : HookEvent{}; }

 private:
  bool value_is_not_a_string() {
    if (m_target != nullptr) m_target->reset();
    m_target = nullptr;
    return true;
  }
  bool enter(bool object) {
    if (m_depth == 0) m_top_is_object = object;
    // A member whose value is an object or an array is no string.
    value_is_not_a_string();
    return ++m_depth <= k_max_event_depth;
  }
  bool leave() {
    --m_depth;
    return true;
  }

  HookEvent m_event;
  std::optional<std::string>* m_target = nullptr;  // the member whose value comes next
  std::size_t m_depth = 0;
  bool m_top_is_object = false;
};

}  // namespace

HookEvent parse_hook_event(std::string_view text) {
  EventHandler handler;
  try {
    bool complete = nlohmann::json::sax_parse(text.begin(), text.end(), &handler,
                                              nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!complete) return {};
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return handler.take();
}

std::optional<std::string> choose_session_id(const HookEvent& event,
                                             const char* environment_value) {
  if (event.session_id) return event.session_id;
  if (environment_value != nullptr && *environment_value != '\0') return environment_value;
  return std::nullopt;
}

bool is_usable_session_id(std::string_view session_id) {
  if (session_id.empty() || session_id.size() > k_max_session_id_length) return false;
  for (char c : session_id) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace kez
