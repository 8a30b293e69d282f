// The hook events a story's hooks run at, written as the host sends them.
// The suite's launcher writes the same members for its own cases; the suite
// is one file that this library does not reach into, so the story's events
// are written here.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace scenario {

// The events the host runs kez on: UserPromptSubmit, PostToolUse and
// SessionStart run hook-check, Stop runs hook-idle.
enum class HookEventName { user_prompt_submit, post_tool_use, session_start, stop };

// The name as the event's hook_event_name gives it: "UserPromptSubmit".
std::string_view hook_event_name_text(HookEventName name);

// An event's own fields; each name carries only its own.
struct HostEventFields {
  // Every event but SessionStart, from a host that has one; none: left out.
  std::optional<std::string> permission_mode;
  std::string prompt;  // UserPromptSubmit: the user's
  // PostToolUse: the tool that ran, what it was given and what it answered.
  std::string tool_name;
  nlohmann::ordered_json tool_input = nlohmann::ordered_json::object();
  nlohmann::ordered_json tool_response = nlohmann::ordered_json::object();
  std::string source;             // SessionStart: why the session starts
  bool stop_hook_active = false;  // Stop
};

// The event `name` for `session_id` as the host sends it: the session, the
// host's transcript_path and cwd under `project`, the permission mode where
// given, the event's name and its own `fields`, in that order.
nlohmann::ordered_json host_event(HookEventName name, std::string_view session_id,
                                  const std::filesystem::path& project,
                                  const HostEventFields& fields);

}  // namespace scenario
