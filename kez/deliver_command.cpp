#include "deliver_command.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "errors.hpp"
#include "file_io.hpp"
#include "ids.hpp"
#include "kezery.hpp"
#include "messages.hpp"
#include "platform/file_entry.hpp"
#include "platform/marker_file.hpp"
#include "spool.hpp"
#include "utf8.hpp"

namespace kez {

namespace {

// "U+0007 at character 9 (line 2, column 3)" for the character `code_point` at byte `offset`
// of `text`, counted in code points from 1.
std::string describe_position(std::string_view text, std::size_t offset, unsigned code_point) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is no line feed
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", code_point);
  return std::string(code) + " at character " + std::to_string(code_point_count(before) + 1) +
         " (line " + std::to_string(line + 1) + ", column " +
         std::to_string(code_point_count(before.substr(line_start)) + 1) + ")";
}

}  // namespace

void check_body(std::string_view sender_id, std::string_view body, bool over_limit) {
  constexpr std::string_view k_too_long = "message body is too long to be shown in one turn: ";
  const std::string budget = format_count(k_context_budget);
  if (over_limit) {
    throw RefusedInput(std::string(k_too_long) + "it is over " + format_count(k_max_body_bytes) +
                       " bytes, at most " + budget + " characters fit");
  }
  if (body.empty()) throw RefusedInput("message body is empty");
  if (!is_valid_utf8(body)) throw RefusedInput("message body is not valid UTF-8");
  for (std::size_t at = 0; at < body.size(); ++at) {
    const std::size_t forbidden = forbidden_in_xml_at(body, at);
    if (forbidden == 1) {
      throw RefusedInput(
          "message body holds the control character " +
          describe_position(body, at, static_cast<unsigned char>(body[at])) +
          ": a body may hold no control character but tab, line feed and carriage return");
    }
    if (forbidden == 3) {
      throw RefusedInput("message body holds the noncharacter " +
                         describe_position(body, at, body[at + 2] == '\xBE' ? 0xFFFE : 0xFFFF) +
                         ", which XML cannot hold and the agent's host refuses");
    }
  }
  // The host keeps only one turn's worth of a hook's context: a longer message could only be
  // shown cut, so it is refused here, where the sender can still do something about it.
  const std::size_t length = context_length_alone(sender_id, body);
  if (length > k_context_budget) {
    throw RefusedInput(std::string(k_too_long) + "it takes " + format_count(length) +
                       " characters as shown (escapes and wrapper included), at most " + budget +
                       " fit");
  }
}

DeliverOutcome run_deliver(const DeliverRequest& request, int input_fd) {
  require_valid_id(request.agent_id, "agent");
  require_valid_id(request.sender_id, "sender");
  if (request.ttl_seconds < 0) throw RefusedInput("--ttl must be 0 or more seconds");
  // The body is read before the perch is looked up, so that a sender writing it to a missing
  // agent gets kez's own message rather than a broken pipe.
  ReadResult input = read_fd(input_fd, k_max_body_bytes, "stdin");
  check_body(request.sender_id, input.data, input.over_limit);
  std::string perch = perch_path(kezery_dir(), request.agent_id);
  // A perch is a directory in the kezery; info.json is not required, so that an agent can
  // be sent messages before its session has registered.
  if (!is_directory(perch)) {
    throw RuntimeFailure(describe("deliver", perch, "no such agent (no perch directory)"));
  }

  Spool spool = Spool::open_for_delivery(join_path(perch, k_spool_file));
  DeliverOutcome outcome;
  outcome.message_id =
      spool.enqueue(request.sender_id, input.data, static_cast<std::int64_t>(std::time(nullptr)),
                    request.ttl_seconds);
  try {
    create_marker(join_path(perch, k_has_messages_marker));
  } catch (const RuntimeFailure& error) {
    // The row is committed and hook-check reads the spool whatever the marker says, so the
    // message will be shown: reporting a failure would only make the sender send it twice.
    outcome.warning = std::string(error.what()) + " (the message is queued)";
  }
  return outcome;
}

}  // namespace kez
