/*
 * Builds the JSON of one hook event from an event name, a session, a project directory and the
 * caller's fields. One enum value picks both the hook_event_name text and the members written
 * after it, so the two agree. The JSON type keeps insertion order, so the order of the assignments
 * is the order of the members in the text.
 */
#include "scenario/host_event.hpp"

namespace scenario {
namespace {

// `path` as UTF-8 text, on every system.
std::string utf8_text(const std::filesystem::path& path) {
  // u8string() gives UTF-8 whatever the native path encoding is. Its char8_t elements don't
  // convert to std::string implicitly, hence the copy.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string_view hook_event_name_text(HookEventName name) {
  switch (name) {
    case HookEventName::user_prompt_submit:
      return "UserPromptSubmit";
    case HookEventName::post_tool_use:
      return "PostToolUse";
    case HookEventName::session_start:
      return "SessionStart";
    case HookEventName::stop:
      return "Stop";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

nlohmann::ordered_json host_event(HookEventName name, std::string_view session_id,
                                  const std::filesystem::path& project,
                                  const HostEventFields& fields) {
  nlohmann::ordered_json event;
  event["session_id"] = session_id;
  event["transcript_path"] = utf8_text(project / "transcript.jsonl");
  event["cwd"] = utf8_text(project);
  if (fields.permission_mode && name != HookEventName::session_start) {
    event["permission_mode"] = *fields.permission_mode;
  }
  event["hook_event_name"] = hook_event_name_text(name);
  // Fields that belong to another event are ignored, not refused.
  switch (name) {
    case HookEventName::user_prompt_submit:
      event["prompt"] = fields.prompt;
      break;
    case HookEventName::post_tool_use:
      event["tool_name"] = fields.tool_name;
      event["tool_input"] = fields.tool_input;
      event["tool_response"] = fields.tool_response;
      break;
    case HookEventName::session_start:
      event["source"] = fields.source;
      break;
    case HookEventName::stop:
      event["stop_hook_active"] = fields.stop_hook_active;
      break;
  }
  return event;
}

}  // namespace scenario
