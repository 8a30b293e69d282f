#include "hook_commands.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "errors.hpp"
#include "file_io.hpp"
#include "hook_event.hpp"
#include "kezery.hpp"
#include "messages.hpp"
#include "perch_lookup.hpp"
#include "platform/marker_file.hpp"
#include "platform/process_environment.hpp"
#include "platform/timed_write.hpp"
#include "spool.hpp"
#include "utf8.hpp"

namespace kez {

namespace {

// Far above any real hook event; a larger input is read to its end (so the host's writer never
// meets a closed pipe) and treated as holding no event.
constexpr std::size_t k_max_event_bytes = 64 * 1024 * 1024;

// How long a drain waits for the host to take its output while it holds the spool's write
// lock: well within the five seconds a delivery waits for that lock.
constexpr std::chrono::milliseconds k_output_limit{2000};

// Removes a marker, reporting rather than throwing when it cannot: the rows are the truth,
// and a marker left behind only costs a needless look at the spool.
bool remove_marker_reporting(const std::string& path, HookReport& report) {
  try {
    remove_marker(path);
    return true;
  } catch (const RuntimeFailure& error) {
    report.problems.push_back(error.what());
    return false;
  }
}

struct HookContext {
  HookEvent event;
  ResolvedPerch resolved;
};

// Reads the event and resolves its session, the common start of both hooks. Empty, with
// report.failure set, when there is no session to act for. That is the common lot of a hook
// run by a session that is no agent, on every turn, so it is a result and not an exception:
// the first exception a static executable throws sorts its whole unwind table, which costs
// some ten times what the rest of the run does.
std::optional<HookContext> start_hook(int input_fd, const char* command, HookReport& report) {
  HookContext context;
  ReadResult input = read_fd(input_fd, k_max_event_bytes, "stdin", Excess::discard);
  if (!input.over_limit) context.event = parse_hook_event(input.data);
  const auto session_from_environment = environment_variable("KEZ_SESSION_ID");
  auto session_id = choose_session_id(
      context.event, session_from_environment ? session_from_environment->c_str() : nullptr);
  if (!session_id) {
    report.failure =
        std::string(command) + ": no session id in the hook event or in KEZ_SESSION_ID";
    return std::nullopt;
  }
  if (!is_usable_session_id(*session_id)) {
    report.failure = std::string(command) +
                     ": unusable session id (empty, too long or holding control characters)";
    return std::nullopt;
  }
  std::string kezery = kezery_dir();
  auto resolved = resolve_session(kezery, *session_id, report.problems);
  if (!resolved) {
    report.failure = describe(std::string(command) + ": find session", kezery,
                              "no perch's info.json names session '" + *session_id + "'");
    return std::nullopt;
  }
  context.resolved = std::move(*resolved);
  return context;
}

}  // namespace

HookReport run_hook_check(int input_fd, int output_fd) {
  HookReport report;
  std::optional<HookContext> started = start_hook(input_fd, "hook-check", report);
  if (!started) return report;
  const HookContext& context = *started;
  const std::string& perch = context.resolved.perch;
  remove_marker_reporting(join_path(perch, k_idle_ready_marker), report);

  std::string has_messages = join_path(perch, k_has_messages_marker);
  auto spool = Spool::open_existing(join_path(perch, k_spool_file));
  if (!spool) {
    remove_marker_reporting(has_messages, report);
    return report;
  }

  ContextBuilder builder;
  bool published = false;
  bool marker_removed = false;
  DrainSteps steps;
  steps.offer = [&](const PendingMessage& message) {
    return builder.try_add(to_valid_utf8(message.from_id), to_valid_utf8(message.body));
  };
  steps.publish = [&] {
    std::string_view event_name = context.event.hook_event_name
                                      ? std::string_view(*context.event.hook_event_name)
                                      : k_default_event_name;
    write_within(output_fd, render_hook_output(event_name, builder.finish()), k_output_limit,
                 "stdout");
    published = true;
  };
  steps.on_empty = [&] { marker_removed = remove_marker_reporting(has_messages, report); };
  try {
    spool->drain(static_cast<std::int64_t>(std::time(nullptr)), steps);
  } catch (const RuntimeFailure& error) {
    if (marker_removed) {
      // The drain was rolled back, so its messages are pending again: restore the marker.
      try {
        create_marker(has_messages);
      } catch (const RuntimeFailure& marker_error) {
        report.problems.push_back(marker_error.what());
      }
    }
    if (!published) throw;
    // The messages were shown but could not be marked delivered: they stay pending and will
    // be shown again. A failing hook must not disturb the host's turn, so this is only told.
    report.problems.push_back(std::string(error.what()) +
                              " (messages shown but left pending; they will be shown again)");
  }
  return report;
}

HookReport run_hook_idle(int input_fd) {
  HookReport report;
  std::optional<HookContext> started = start_hook(input_fd, "hook-idle", report);
  if (!started) return report;
  create_marker(join_path(started->resolved.perch, k_idle_ready_marker));
  return report;
}

}  // namespace kez
