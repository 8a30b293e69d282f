/*
 * Turns the plain values of a step into what a home and a run of kez receive, and into the words a
 * story is told with. Everything here is computed from the arguments alone, with no clock, files
 * or shared state, so the same step gives the same result on each replay. A hook's stdin is built
 * in layers: the event's members are set, the JSON is dumped, then the text is cut and padded.
 * What kez should make of that stdin is judged from the step's fields rather than by parsing the
 * text, so builders and judges must change together.
 */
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
  // Reached only by a value outside the enumeration; with no default label, a compiler can warn
  // when an enumerator is added and not handled.
  return 0;
}

// Pairs with laid_ttl_seconds(): at now = 10000 an expired row is created at 2800 and ends at
// 2860, while an expiring one is created at 9940 and ends at 10000 exactly.
std::int64_t laid_created_at(RowAge age, std::int64_t now) {
  switch (age) {
    case RowAge::live:
      return now;
    case RowAge::timeless:
      return 0;
    case RowAge::expired:
      return now - k_expired_age_seconds;
    case RowAge::expiring:
      return now - k_expired_ttl_seconds;
  }
  return now;
}

// Bare file names, not paths. SQLite looks for the -wal, -shm and -journal files beside a
// database, so any left behind would be taken as belonging to the planted one.
std::vector<std::string> set_aside_names(PlantSite site) {
  switch (site) {
    case PlantSite::spool:
      return {"spool.db", "spool.db-wal", "spool.db-shm", "spool.db-journal"};
    case PlantSite::info_json:
      return {"info.json"};
    case PlantSite::session_cache:
      return {".session-cache"};
    default:
      return {};
  }
}

// A kind not listed here counts as something done between runs.
bool runs_the_tool(StepKind kind) {
  return kind == StepKind::deliver || kind == StepKind::hook_check || kind == StepKind::hook_idle ||
         kind == StepKind::other_command;
}

std::string leftover_temporary_text() {
  std::string text;
  for (int line = 1; line <= 64; ++line) {
    text += "sess-left-" + std::to_string(line) + "\t" + std::string(k_leftover_agent) + "\n";
  }
  return text;
}

// A spool held only for a moment is left out, since the run outlasts the hold. The size limit
// counts by being present, even at 0.
bool may_fail_at_run_time(const Step& step) {
  return step.file_size_limit || step.spool_held == SpoolHeld::past_the_wait ||
         step.spool_held == SpoolHeld::past_the_wait_in_rollback_journal ||
         step.refused != Refused::none || step.host_stops_reading;
}

std::string refusal_text(Refused refused) {
  switch (refused) {
    case Refused::none:
      break;
    case Refused::stale_temporary_removal:
      return "the system refusing to remove the stale cache temporary";
    case Refused::cache_temporary_creation:
      return "the system refusing to create its cache temporary (a full disk)";
    case Refused::cache_temporary_close:
      return "the system failing the close of its cache temporary (an I/O error)";
    case Refused::spool_open:
      return "the system refusing its first open of the spool";
    case Refused::log_write:
      return "the system failing its first write to the spool's log (an I/O error)";
    case Refused::log_write_and_marker:
      return "the system failing its first write to the spool's log (an I/O error) and "
             "refusing to make .has-messages again";
    case Refused::host_wait:
      return "a host that does not take its output in time";
  }
  return {};
}

// The first trouble that matches is told, and the held spool is what remains when no other does,
// so call this only for a step that has one of these troubles.
std::string run_time_trouble(const Step& step) {
  if (step.stdin_directory) return "with a directory on its stdin";
  if (step.refused != Refused::none) return "with " + refusal_text(step.refused);
  if (step.host_stops_reading) return "with a host that stopped reading its output";
  return step.file_size_limit
             ? "on a full disk"
             : "while another program held " + step.held_agent + "'s spool past the wait";
}

bool asks_for_usage(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) return arguments[0] == "--help" || arguments[0] == "--version";
  return arguments.size() == 2 && arguments[1] == "--help" &&
         (arguments[0] == "deliver" || arguments[0] == "hook-check" || arguments[0] == "hook-idle");
}

// The ranges are spelled out so that the locale has no say: each byte of a letter beyond ASCII
// falls outside them. The size is counted in bytes.
bool is_plain_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// Not the opposite of is_plain_id(): "spaced sender" is neither plain nor hostile. The empty test
// must come first, as front() needs a character.
bool is_hostile_agent_id(std::string_view id) {
  return id.empty() || id.front() == '.' || id.find_first_of("/\\") != std::string_view::npos;
}

bool can_plant(Planted planted, PlantSite site) {
  switch (planted) {
    case Planted::link_outside:
    case Planted::dangling_link:
    case Planted::directory:
      return true;
    case Planted::link_to_directory:
    case Planted::fifo:
      return site != PlantSite::cache_temporary;
    case Planted::oversized:
      return site == PlantSite::info_json || site == PlantSite::session_cache;
    case Planted::foreign_spool:
    case Planted::refusing_spool:
    case Planted::garbage:
      return site == PlantSite::spool;
    case Planted::cache_line_outside:
      return site == PlantSite::session_cache;
    case Planted::fresh_file:
    case Planted::stale_file:
    case Planted::stale_link:
    case Planted::stale_fifo:
    case Planted::just_stale_file:
      return site == PlantSite::cache_temporary;
  }
  return false;
}

// The agent matters only for names inside a perch: spool for "ann" gives .zeb/kezery/ann/spool.db,
// while the cache and its temporary are shared by the whole kezery.
std::string plant_entry(PlantSite site, std::string_view agent) {
  const std::string kezery = ".zeb/kezery/";
  const std::string perch = kezery + std::string(agent) + "/";
  switch (site) {
    case PlantSite::has_messages:
      return perch + ".has-messages";
    case PlantSite::idle_ready:
      return perch + ".idle-ready";
    case PlantSite::spool:
      return perch + "spool.db";
    case PlantSite::info_json:
      return perch + "info.json";
    case PlantSite::session_cache:
      return kezery + ".session-cache";
    case PlantSite::cache_temporary:
      return kezery + ".session-cache.tmp." + std::string(k_foreign_temporary_pid);
  }
  return {};
}

// A new link or FIFO kind must be added here by hand, or it counts as something any system can
// make.
bool is_link_or_fifo(Planted planted) {
  return planted == Planted::link_outside || planted == Planted::dangling_link ||
         planted == Planted::link_to_directory || planted == Planted::fifo ||
         planted == Planted::stale_link || planted == Planted::stale_fifo;
}

std::string planted_text(Planted planted) {
  switch (planted) {
    case Planted::link_outside:
      return "a symbolic link to a file outside the kezery";
    case Planted::dangling_link:
      return "a symbolic link to a path outside the kezery that does not exist";
    case Planted::link_to_directory:
      return "a symbolic link to a directory outside the kezery";
    case Planted::fifo:
      return "a FIFO";
    case Planted::directory:
      return "an empty directory";
    case Planted::oversized:
      return "a file over kez's cap that names the session";
    case Planted::foreign_spool:
      return "a SQLite database whose messages table is another program's";
    case Planted::refusing_spool:
      return "an empty spool of kez's own table whose triggers refuse every insert and update";
    case Planted::garbage:
      return "bytes that are no database";
    case Planted::cache_line_outside:
      return "a session cache whose line names a path outside the kezery";
    case Planted::fresh_file:
      return "a file written a moment ago";
    case Planted::stale_file:
      return "a file last written an hour ago";
    case Planted::stale_link:
      return "a symbolic link to a file outside the kezery, made an hour ago";
    case Planted::stale_fifo:
      return "a FIFO made an hour ago";
    // Worded by hand from k_just_stale_ms; change both together.
    case Planted::just_stale_file:
      return "a file last written a minute and 100 ms ago";
  }
  return {};
}

std::string inbox_text(std::string_view sender, std::string_view body) {
  return "__REPLY_TO__:" + std::string(sender) + "\n" + std::string(body);
}

nlohmann::ordered_json event_on_stdin(const Step& step) {
  nlohmann::ordered_json event = step.event;
  if (step.session_given == SessionGiven::variable_only ||
      step.session_given == SessionGiven::neither) {
    // An optional holding JSON null differs from an empty one: the first sends session_id as null,
    // the second removes the member.
    if (step.session_not_a_string) {
      event["session_id"] = *step.session_not_a_string;
    } else {
      event.erase("session_id");
    }
  }
  // The event gets the other session so that a reader which trusted the cut text would resolve the
  // wrong one.
  if (step.session_given == SessionGiven::event_cut_short) {
    event["session_id"] = step.variable_session;
  }
  if (step.event_levels > 1) {
    nlohmann::ordered_json deep = nlohmann::ordered_json::array();
    // The event object is level 1 and the first empty array level 2, so event_levels = 4 wraps
    // twice: [[[]]]. The total holds as long as the event's own members nest no deeper.
    for (std::size_t level = 2; level < step.event_levels; ++level) {
      deep = nlohmann::ordered_json::array({std::move(deep)});
    }
    event["deep"] = std::move(deep);
  }
  return event;
}

std::string event_text(const Step& step) {
  std::string text = event_on_stdin(step).dump();
  if (step.session_given == SessionGiven::event_cut_short) {
    // Right after the session_id member's comma, before the next one's name.
    const std::size_t member = text.find("\"session_id\"");
    // In {"session_id":"s-2","cwd":"/"} this finds the quote that closes s-2, and keeping two more
    // characters leaves {"session_id":"s-2", as the text. Quotes inside a value are escaped, so
    // they cannot match this pattern.
    const std::size_t end = member == std::string::npos ? member : text.find("\",\"", member);
    // Without a string session_id followed by another member, half the text is kept, which still
    // lacks the object's closing brace.
    text.resize(end == std::string::npos ? text.size() / 2 : end + 2);
  }
  // Padding comes last so that the size is exact, and it never shortens a longer text. JSON allows
  // white space at the end, so the event's meaning stays the same.
  if (step.event_bytes > text.size()) text.resize(step.event_bytes, ' ');
  return text;
}

// Both limits are inclusive: 64 levels or exactly 64 MiB are still read, 65 levels or one byte
// more are not.
bool event_counts_as_none(const Step& step) {
  return step.event_levels > k_most_event_levels || step.event_bytes > k_most_event_bytes ||
         step.session_given == SessionGiven::event_cut_short || step.stdin_directory;
}

// An empty string means the variable is set but empty, nullopt that it is absent; callers must
// keep the two apart.
std::optional<std::string> session_variable(const Step& step) {
  switch (step.session_given) {
    case SessionGiven::event_only:
      return std::string();
    case SessionGiven::variable_elsewhere:
      return step.variable_session;
    case SessionGiven::neither:
      return std::nullopt;
    default:
      return step.session;
  }
}

// The step's session is the answer whichever source wins: the event carries it for
// variable_elsewhere, the variable for event_cut_short.
std::optional<std::string> session_read(const Step& step) {
  if (step.session_given == SessionGiven::neither) return std::nullopt;
  return step.session;
}

// The test for an unread event must come first, since step.event still holds the name that kez
// never sees. value() falls back only when the member is missing; one that is no string makes it
// throw.
std::string event_name_read(const Step& step) {
  constexpr std::string_view k_default_name = "UserPromptSubmit";
  if (event_counts_as_none(step)) return std::string(k_default_name);
  return step.event.value("hook_event_name", std::string(k_default_name));
}

}  // namespace scenario
