#include "deliver_command.hpp"

#include <ctime>

#include "errors.hpp"
#include "file_io.hpp"
#include "ids.hpp"
#include "kezery.hpp"
#include "platform/file_entry.hpp"
#include "platform/marker_file.hpp"
#include "spool.hpp"
#include "utf8.hpp"

namespace kez {

void check_body(std::string_view body, bool over_limit) {
  if (over_limit) throw RefusedInput("message body is over the limit of 1 MiB (1048576 bytes)");
  if (body.empty()) throw RefusedInput("message body is empty");
  if (!is_valid_utf8(body)) throw RefusedInput("message body is not valid UTF-8");
}

DeliverOutcome run_deliver(const DeliverRequest& request, int input_fd) {
  require_valid_id(request.agent_id, "agent");
  require_valid_id(request.sender_id, "sender");
  if (request.ttl_seconds < 0) throw RefusedInput("--ttl must be 0 or more seconds");
  // The body is read before the perch is looked up, so that a sender writing it to a missing
  // agent gets kez's own message rather than a broken pipe.
  ReadResult input = read_fd(input_fd, k_max_body_bytes, "stdin");
  check_body(input.data, input.over_limit);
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
