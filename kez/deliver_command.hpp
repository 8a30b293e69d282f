#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kez {

// The most of a body deliver reads. Far more than one turn can show: it only bounds the read.
inline constexpr std::size_t k_max_body_bytes = 1024 * 1024;

struct DeliverRequest {
  std::string agent_id;
  std::string sender_id;
  std::int64_t ttl_seconds = 0;  // 0: the message never expires
};

struct DeliverOutcome {
  std::int64_t message_id = 0;
  // Set when the message was queued but the .has-messages marker could not be created.
  std::optional<std::string> warning;
};

// Throws RefusedInput unless `body`, from `sender_id`, can be queued: not empty, not over
// k_max_body_bytes (`over_limit` says more bytes followed), valid UTF-8, free of the controls
// XML forbids (the message names the first and where it stands), and short enough to be shown
// whole in one turn (context_length_alone within k_context_budget; the message gives both).
void check_body(std::string_view sender_id, std::string_view body, bool over_limit);

// `kez deliver`: reads the body from `input_fd` to end of file and queues it as one pending row
// of the agent's spool, then creates the perch's .has-messages marker. Returns only once the
// row is committed. Throws RefusedInput for a bad id or body (nothing stored) and
// RuntimeFailure for a missing perch or a file or database error (nothing stored).
DeliverOutcome run_deliver(const DeliverRequest& request, int input_fd);

}  // namespace kez
