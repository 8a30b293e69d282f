#include "scenario/story.hpp"

#include <algorithm>

namespace scenario {

std::int64_t laid_ttl_seconds(RowAge age) {
  switch (age) {
    case RowAge::live:
      return k_live_ttl_seconds;
    case RowAge::timeless:
      return 0;
    case RowAge::expired:
    case RowAge::expiring:
      return k_expired_ttl_seconds;
  }
  return 0;
}

bool runs_the_tool(StepKind kind) {
  return kind == StepKind::deliver || kind == StepKind::hook_check || kind == StepKind::hook_idle;
}

bool is_plain_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool is_hostile_agent_id(std::string_view id) {
  return id.empty() || id.front() == '.' || id.find_first_of("/\\") != std::string_view::npos;
}

std::string inbox_text(std::string_view sender, std::string_view body) {
  return "__REPLY_TO__:" + std::string(sender) + "\n" + std::string(body);
}

}  // namespace scenario
