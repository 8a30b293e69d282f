#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kez {

// The host event name assumed when the event names none.
inline constexpr std::string_view k_default_event_name = "UserPromptSubmit";

// What kez reads from a hook event. A member is empty when the event lacks it, when it is not
// a non-empty string, or when the event is not a JSON object at all.
struct HookEvent {
  std::optional<std::string> session_id;
  std::optional<std::string> hook_event_name;
};

// Parses the JSON event a hook receives on stdin without building it in memory: only the two
// members above are kept. Text that is no complete JSON object, or nests deeper than 64
// levels, reads as no event. Never throws.
HookEvent parse_hook_event(std::string_view text);

// The session the hook concerns: the event's session_id, else `environment_value` (the
// KEZ_SESSION_ID variable, may be null); empty when neither holds a usable session id.
std::optional<std::string> choose_session_id(const HookEvent& event, const char* environment_value);

// Whether `session_id` can be looked up and cached: non-empty, at most 256 bytes, no control
// characters (the cache is a line-based text file).
bool is_usable_session_id(std::string_view session_id);

}  // namespace kez
