#include "hook_event.hpp"

#include <nlohmann/json.hpp>

namespace kez {

namespace {

constexpr std::size_t k_max_session_id_length = 256;

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto& value = found->get_ref<const std::string&>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

HookEvent parse_hook_event(std::string_view text) {
  HookEvent event;
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return event;
  event.session_id = string_member(parsed, "session_id");
  event.hook_event_name = string_member(parsed, "hook_event_name");
  return event;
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
